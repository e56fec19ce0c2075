#include "binary_core.hpp"

#include "textutil.hpp"

namespace tracescan {

Frame frame_at(std::string_view blob, long long start, std::string_view& text) {
    if (start < 2) return Frame::None;
    if ((unsigned long long)(start - 1) >= blob.size()) return Frame::OutOfRange;
    unsigned char length = (unsigned char)blob[(size_t)start - 1];
    if (length == 0 || length >= 128) return Frame::None;
    if ((unsigned char)blob[(size_t)start - 2] != 0) return Frame::None;
    unsigned long long end = (unsigned long long)start + length;
    if (end > blob.size()) return Frame::Incomplete;
    text = blob.substr((size_t)start, length);
    return Frame::Text;
}

std::string cut_bonus_suffix(std::string name) {
    if (svc::ends_with(name, kBonusTurnSuffix)) {
        name.resize(name.size() - kBonusTurnSuffix.size());
        name = std::string(svc::py_rstrip(name));
    }
    return name;
}

int count_word_value(std::string_view lowered) {
    for (const auto& w : kWords)
        if (w.word == lowered) return w.value;
    return 1;
}

}  // namespace tracescan
