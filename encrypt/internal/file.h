// A stdio stream that is closed when its scope ends, so every path of a file
// operation closes what it opened.  The output's close is reported through
// close(): a failing flush there is a lost write.
#pragma once

#include <cstddef>
#include <cstdio>

namespace qxsso::detail {

class stdio_file {
public:
    // buffer, when given, becomes the stream's buffer: it must outlive the
    // stream, and the owner can wipe what passed through it.
    stdio_file(const char *path, const char *mode, char *buffer = nullptr,
               std::size_t size = 0) noexcept
        : f_(std::fopen(path, mode))
    {
        if (f_ != nullptr && buffer != nullptr)
            (void)std::setvbuf(f_, buffer, _IOFBF, size);
    }
    ~stdio_file()
    {
        if (f_ != nullptr)
            (void)std::fclose(f_);
    }
    stdio_file(const stdio_file &) = delete;
    stdio_file &operator=(const stdio_file &) = delete;

    explicit operator bool() const noexcept { return f_ != nullptr; }
    std::FILE *get() const noexcept { return f_; }

    // Closes now; false when the final flush or the close failed.
    bool close() noexcept
    {
        std::FILE *f = f_;
        f_ = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }

private:
    std::FILE *f_;
};

} // namespace qxsso::detail
