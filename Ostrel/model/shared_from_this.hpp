#pragma once
#include <memory>

namespace Ostrel {

// The one weak self-reference of a model's whole class tree. It is inherited virtually, so
// every class of a hierarchy that adds a base of this kind shares it; the standard library
// fills it when the object is first owned by a shared pointer.
class MultipleInheritableEnableSharedFromThis
    : public std::enable_shared_from_this<MultipleInheritableEnableSharedFromThis> {
public:
    virtual ~MultipleInheritableEnableSharedFromThis() = default;
};

// shared_from_this() typed as T. Throws std::bad_weak_ptr when no shared pointer owns the
// object.
template <class T>
class InheritableEnableSharedFromThis : public virtual MultipleInheritableEnableSharedFromThis {
public:
    std::shared_ptr<T> shared_from_this() {
        return std::dynamic_pointer_cast<T>(
            MultipleInheritableEnableSharedFromThis::shared_from_this());
    }
    std::shared_ptr<const T> shared_from_this() const {
        return std::dynamic_pointer_cast<const T>(
            MultipleInheritableEnableSharedFromThis::shared_from_this());
    }
};

}  // namespace Ostrel
