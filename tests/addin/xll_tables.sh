#!/usr/bin/env bash
# The Windows add-in's tables, read with the toolchain's objdump: a 64-bit DLL that imports
# Windows' own DLLs only (no MinGW runtime DLL, and not XLCALL32.DLL, which the kit loads at
# run time) and exports, undecorated, exactly the five callbacks and the eleven worksheet
# functions.
set -euo pipefail
objdump="$1"
xll="$2"
dump="$("$objdump" -p "$xll")"
fail() { echo "$xll: $*" >&2; exit 1; }

grep -q '^Magic[[:space:]]*020b' <<<"$dump" || fail "not a PE32+ image"
grep -A8 '^Characteristics' <<<"$dump" | grep -q '^[[:space:]]*DLL$' || fail "not a DLL"

# Windows' own libraries, lower case
system_dlls=" kernel32.dll msvcrt.dll dbghelp.dll advapi32.dll user32.dll ntdll.dll "
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '[:upper:]' '[:lower:]' | sort -u)"
[ -n "$imports" ] || fail "imports nothing"
for dll in $imports; do
    case "$system_dlls" in
        *" $dll "*) ;;
        *) fail "imports $dll" ;;
    esac
done

expected="X_Dupire_Calibrate X_GeneralDupire_Calibrate X_MCOUDupire_Calibrate X_MixedDupire_Calibrate
X_MixedGenDupire_Calibrate X_Model_Output X_Model_Valuation X_OUDupire_Calibrate X_Process_Create
X_Process_Info X_StaticReplication_Calibrate xlAddInManagerInfo xlAutoClose xlAutoFree xlAutoOpen
xlAutoRemove"
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)"
if [ "$exports" != "$(tr ' ' '\n' <<<"$expected" | sort)" ]; then
    fail "exports"$'\n'"$exports"
fi
echo "imports: $(echo $imports); exports: $(echo $exports | wc -w) names"
