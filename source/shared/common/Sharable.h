#pragma once

#include <memory>

// Base of the classes whose objects hand out shared ownership of themselves, for instance along
// with every signal they emit, so that a slot can keep the sender alive while it runs.
template <class T>
class Sharable : public std::enable_shared_from_this<T> {
public:
    std::shared_ptr<T> SharedThis() { return this->shared_from_this(); }
    std::shared_ptr<const T> SharedThis() const { return this->shared_from_this(); }

protected:
    Sharable() = default;
    ~Sharable() = default;
};
