#!/usr/bin/env python3
"""Compares the cells of one workbook as the Windows add-in computed them (under Wine) with
the Linux runs of the same workbook.

    compare-sheets.py SHEET WINDOWS_OUTPUT LINUX_OUTPUT [LINUX_OUTPUT ...]

Texts must be identical (stack-trace lines aside). Numbers must agree within a relative 1e-12
where no iterative solver stands between the inputs and the cell. The two C runtimes' exp, log
and pow differ in the last bit for about one argument in a thousand, and a solver that stops
once its step or residual is below its tolerance may stop one iteration apart on the two
systems: so a cell that goes through the smile fits (X_Process_Create, X_Process_Info) agrees
within 1e-10, a cell that goes through a calibration within 1e-8, and a calibration's own
fitted parameters (X_Model_Output of a calibration) within 1e-6. A Monte-Carlo valuation
(method "MC") is seeded by the clock and must agree within six standard errors, which the
spread of the Linux runs estimates (at least three of them). Prints every number beyond 1e-12
with its allowance and every cell that does not agree; exits 1 if there is one."""
import math
import re
import statistics
import sys

RELATIVE = 1e-12
MC_STANDARD_ERRORS = 6.0

CELL = re.compile(r"^([A-Z]+[0-9]+) = (.*)$")
STACK_LINE = re.compile(r"^\s*[0-9]+: ")
NUMBER = re.compile(r"^[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?$|^[-+]?(?:inf|nan)$")


def read_cells(path):
    """Cell name -> list of tokens (the value line and the array rows after it)."""
    cells, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            m = CELL.match(line)
            if m:
                current = m.group(1)
                cells[current] = [m.group(2)]
            elif current is not None and not STACK_LINE.match(line):
                cells[current].append(line)
    return {name: tokens(lines) for name, lines in cells.items()}


def tokens(lines):
    out = []
    for line in lines:
        text = line.strip()
        if text.startswith("{") and text.endswith("}"):
            text = text[1:-1]
        parts = text.split()
        if parts and all(NUMBER.match(p) for p in parts):
            out.extend(float(p) for p in parts)
        else:
            out.append(line.strip())
    return out


def formulas(sheet):
    out = {}
    with open(sheet, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\s*([A-Z]+[0-9]+)\s*=\s*(.*?)\s*$", line.split("#", 1)[0])
            if m:
                out[m.group(1)] = m.group(2)
    return out


def allowances(sheet):
    """Cell name -> ("mc", None) or (relative tolerance, reason)."""
    cells = formulas(sheet)
    memo = {}

    def refs(formula):
        return [r for r in re.findall(r"\b([A-Z]+[0-9]+)\b", re.sub(r'"[^"]*"', "", formula))
                if r in cells]

    def calibrated(name, seen=()):
        if name in seen:
            return False
        formula = cells[name]
        if re.match(r"X_\w+_Calibrate\(", formula):
            return True
        return any(calibrated(r, seen + (name,)) for r in refs(formula))

    def smiled(name, seen=()):
        if name in seen:
            return False
        formula = cells[name]
        if re.match(r"X_Process_(Create|Info)\(", formula):
            return True
        return any(smiled(r, seen + (name,)) for r in refs(formula))

    for name, formula in cells.items():
        m = re.match(r"X_Model_Valuation\([^,]*,[^,]*,\s*\"MC\"", formula)
        first = refs(formula)[:1]
        if m:
            memo[name] = ("mc", None)
        elif (formula.startswith("X_Model_Output(") and first
              and re.match(r"X_\w+_Calibrate\(", cells[first[0]])):
            memo[name] = (1e-6, "a calibration's fitted parameter")
        elif calibrated(name):
            memo[name] = (1e-8, "through a calibration")
        elif smiled(name):
            memo[name] = (1e-10, "through the smile fits")
        else:
            memo[name] = (RELATIVE, "no solver")
    return memo


def relative(a, b):
    if a == b or (math.isnan(a) and math.isnan(b)):
        return 0.0
    return abs(a - b) / max(abs(a), abs(b))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    sheet, windows, linux = argv[1], read_cells(argv[2]), [read_cells(p) for p in argv[3:]]
    reference, allowed = linux[0], allowances(sheet)
    failures, worst = [], (0.0, None)
    if set(windows) != set(reference):
        failures.append("cells differ: only Windows %s, only Linux %s"
                        % (sorted(set(windows) - set(reference)), sorted(set(reference) - set(windows))))
    for name in sorted(set(windows) & set(reference)):
        w, l = windows[name], reference[name]
        if len(w) != len(l) or any(type(a) is not type(b) for a, b in zip(w, l)):
            failures.append(f"{name}: Windows {w[:4]} against Linux {l[:4]}")
            continue
        for k, (a, b) in enumerate(zip(w, l)):
            if isinstance(a, str):
                if a != b:
                    failures.append(f"{name}: text {a!r} against {b!r}")
            elif allowed.get(name, (RELATIVE,))[0] == "mc":
                runs = [run[name][k] for run in linux if name in run and len(run[name]) > k]
                if len(runs) < 3:
                    sys.exit(f"{name}: a Monte-Carlo cell needs at least three Linux runs")
                mean, error = statistics.fmean(runs), statistics.stdev(runs)
                if abs(a - mean) > MC_STANDARD_ERRORS * error * math.sqrt(1 + 1 / len(runs)):
                    failures.append(f"{name}: Monte Carlo {a!r} against {mean!r} +- {error:.3g}")
                else:
                    print(f"  {name}: Monte Carlo {a:.10g} against {mean:.10g} +- {error:.2g}"
                          f" ({(a - mean) / error:+.2f} standard errors)")
            else:
                r = relative(a, b)
                tolerance, reason = allowed.get(name, (RELATIVE, "no solver"))
                if r > worst[0]:
                    worst = (r, name)
                if r > tolerance:
                    failures.append(f"{name}[{k}]: {a!r} against {b!r} (relative {r:.2e},"
                                    f" allowed {tolerance:.0e}: {reason})")
                elif r > RELATIVE:
                    print(f"  {name}[{k}]: relative {r:.2e}, within {tolerance:.0e} ({reason})")
    for f in failures:
        print("  DIFFERS " + f)
    if worst[1]:
        print(f"  largest relative difference of a number: {worst[0]:.2e} ({worst[1]})")
    print(f"{sheet}: {'agrees' if not failures else f'{len(failures)} differences'}"
          f" ({len(reference)} cells)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
