#pragma once

// A response body taken over from the socket client's heap buffer without a copy and released
// with free() when the last holder drops it. Immutable, so copies share the bytes.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

class APIBytes {
public:
    APIBytes() = default;
    // Takes over data, which malloc() made.
    static APIBytes adopt(void *data, std::size_t size) {
        APIBytes b;
        b.data_ = std::shared_ptr<const char>(static_cast<const char *>(data),
                                              [](const char *p) { std::free(const_cast<char *>(p)); });
        b.size_ = size;
        return b;
    }
    static APIBytes copy(std::string_view text) {
        void *data = std::malloc(text.size() ? text.size() : 1);
        if (!data) throw std::bad_alloc();
        if (!text.empty()) std::memcpy(data, text.data(), text.size());
        return adopt(data, text.size());
    }

    const char *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_ ? data_.get() : "", size_}; }
    std::string str() const { return std::string(view()); }

private:
    std::shared_ptr<const char> data_;
    std::size_t size_ = 0;
};

}  // namespace kit
