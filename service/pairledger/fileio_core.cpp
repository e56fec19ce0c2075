#include "fileio_core.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pairledger {

#ifdef _WIN32

namespace {
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}
}  // namespace

WriteResult atomic_write(const std::string& tmp, const std::string& target, const std::vector<Span>& pieces) {
    WriteResult r;
    std::wstring wtmp = widen(tmp), wtarget = widen(target);
    int fd = _wopen(wtmp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        r.err = errno;
        return r;
    }
    for (const Span& sp : pieces) {
        size_t off = 0;
        while (off < sp.n) {
            unsigned chunk = (unsigned)std::min<size_t>(sp.n - off, 1u << 30);
            int n = _write(fd, sp.p + off, chunk);
            if (n <= 0) {
                r.err = n < 0 ? errno : EIO;
                _close(fd);
                _wunlink(wtmp.c_str());
                return r;
            }
            off += (size_t)n;
        }
    }
    if (_commit(fd) != 0) {
        r.err = errno;
        _close(fd);
        _wunlink(wtmp.c_str());
        return r;
    }
    if (_close(fd) != 0) {
        r.err = errno;
        _wunlink(wtmp.c_str());
        return r;
    }
    if (!MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        r.err = EACCES;
        r.on_target = true;
        _wunlink(wtmp.c_str());
    }
    return r;
}

#else

namespace {

std::string dir_of(const std::string& p) {
    size_t k = p.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return p.substr(0, k);
}
}  // namespace

WriteResult atomic_write(const std::string& tmp, const std::string& target, const std::vector<Span>& pieces) {
    WriteResult r;
    int fd;
    do {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.err = errno;
        return r;
    }
    auto fail = [&](int e) {
        r.err = e;
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    };
    // The pieces are gathered into a small buffer that stays in the CPU's
    // cache and written a chunk at a time: one pass over the text, and
    // few, large writes (thousands of small iovecs cost the kernel more).
    constexpr size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> stage(new char[kChunk]);
    size_t fill = 0;
    auto flush = [&]() -> int {
        size_t off = 0;
        while (off < fill) {
            ssize_t n = ::write(fd, stage.get() + off, fill - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            off += (size_t)n;
        }
        fill = 0;
        return 0;
    };
    for (const Span& sp : pieces) {
        const char* p = sp.p;
        size_t left = sp.n;
        while (left > 0) {
            size_t take = std::min(left, kChunk - fill);
            std::memcpy(stage.get() + fill, p, take);
            fill += take;
            p += take;
            left -= take;
            if (fill == kChunk)
                if (int e = flush()) return fail(e);
        }
    }
    if (int e = flush()) return fail(e);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        r.err = errno;
        ::unlink(tmp.c_str());
        return r;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        r.err = errno;
        r.on_target = true;
        ::unlink(tmp.c_str());
        return r;
    }
    // The rename itself reaches the disk with the directory's sync; a
    // directory that cannot be opened or synced still holds the new file.
    int dfd = ::open(dir_of(target).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return r;
}

#endif

WriteResult atomic_write(const std::string& tmp, const std::string& target, std::string_view data) {
    return atomic_write(tmp, target, std::vector<Span>{{data.data(), data.size()}});
}

}  // namespace pairledger
