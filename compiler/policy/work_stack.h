// A growable stack on the C heap for the tree walks of a policy build: trees as deep as
// the source nests them are walked without recursion, and running out of memory is a
// return value, never an exception.
#pragma once

#include <stdlib.h>

template <typename T>
class nrc_work_stack {
  public:
    nrc_work_stack() = default;
    nrc_work_stack(const nrc_work_stack &) = delete;
    nrc_work_stack &operator=(const nrc_work_stack &) = delete;
    ~nrc_work_stack() { free(items_); }

    // False when memory runs out; the stack is unchanged then.
    bool push(const T &item) {
        if (count_ == capacity_) {
            size_t capacity = capacity_ ? capacity_ * 2 : 32;
            if (capacity < capacity_ || capacity > static_cast<size_t>(-1) / sizeof(T)) return false;
            T *grown = static_cast<T *>(realloc(items_, capacity * sizeof(T)));
            if (!grown) return false;
            items_ = grown;
            capacity_ = capacity;
        }
        items_[count_++] = item;
        return true;
    }
    T pop() { return items_[--count_]; }
    T &top() { return items_[count_ - 1]; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

  private:
    T *items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};
