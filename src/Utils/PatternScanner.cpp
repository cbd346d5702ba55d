#include "Utils/PatternScanner.hpp"

#include "Utils/ProcessModules.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

namespace PatternScanner {
namespace {

// Anything that is no hexadecimal digit reads as 0, as engine signatures were always
// written by hand and a stray character must not stop a scan.
std::uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return 0;
}

// The tokens the scan's cursor meets in the text, in order. The cursor moves by the text alone: 3
// characters past a token of two characters, 2 past a "?", so a stray blank or a lone digit still
// reads as the cursor always read it.
struct CompiledSignature {
    std::vector<std::uint8_t> values;
    // 0xFF for a byte token, 0 for "?" (whose value is 0).
    std::vector<std::uint8_t> masks;
    // The cursor stepped past the end of the text rather than stopping on its last token: the match
    // is only reported at the byte after it, so that byte has to exist.
    bool needsByteAfter = false;
    // The first token that is not "?", or the token count when every token is one.
    std::size_t firstFixed = 0;

    std::size_t Size() const { return values.size(); }
};

CompiledSignature Compile(std::string_view signature) {
    CompiledSignature compiled;
    std::size_t cursor = 0;
    while (cursor < signature.size()) {
        const bool wildcard = signature[cursor] == '?';
        const char low = cursor + 1 < signature.size() ? signature[cursor + 1] : '0';
        compiled.values.push_back(
            wildcard ? 0 : static_cast<std::uint8_t>(HexDigit(signature[cursor]) << 4 | HexDigit(low)));
        compiled.masks.push_back(wildcard ? 0 : 0xFF);
        const std::size_t tokenLength = wildcard ? 1 : 2;
        if (cursor + tokenLength >= signature.size())
            break;
        cursor += tokenLength + 1;
        compiled.needsByteAfter = cursor >= signature.size();
    }
    compiled.firstFixed = static_cast<std::size_t>(
        std::find(compiled.masks.begin(), compiled.masks.end(), 0xFF) - compiled.masks.begin());
    return compiled;
}

// The scan reads a module's image as raw bytes, across its objects and the gaps between them. In
// a module built with the address sanitizer those gaps are redzones: mapped, readable memory that
// the sanitizer reports all the same. The range handed to the scan decides what is read, so these
// reads are left unchecked (which is also why the C library's memchr, which the sanitizer checks,
// is not used).
[[gnu::no_sanitize_address]] std::uint8_t ImageByte(std::uintptr_t at) {
    return *reinterpret_cast<const std::uint8_t*>(at);
}

[[gnu::no_sanitize_address]] __m128i EqualBytes(std::uintptr_t at, __m128i needle) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), needle);
}

// The positions whose byte holds one value.
class OneByte {
public:
    // Bytes read after a position to judge it.
    static constexpr std::uintptr_t Reach = 0;

    explicit OneByte(std::uint8_t value) : value(value), needle(_mm_set1_epi8(static_cast<char>(value))) {}

    [[gnu::no_sanitize_address]] __m128i Equal16(std::uintptr_t at) const { return EqualBytes(at, needle); }

    [[gnu::no_sanitize_address]] bool At(std::uintptr_t at) const { return ImageByte(at) == value; }

private:
    std::uint8_t value;
    __m128i needle;
};

// The positions whose byte holds one value and the next byte another: far rarer than either alone.
class TwoBytes {
public:
    static constexpr std::uintptr_t Reach = 1;

    TwoBytes(std::uint8_t value, std::uint8_t next)
        : value(value), next(next), needle(_mm_set1_epi8(static_cast<char>(value))),
          nextNeedle(_mm_set1_epi8(static_cast<char>(next))) {}

    [[gnu::no_sanitize_address]] __m128i Equal16(std::uintptr_t at) const {
        return _mm_and_si128(EqualBytes(at, needle), EqualBytes(at + 1, nextNeedle));
    }

    [[gnu::no_sanitize_address]] bool At(std::uintptr_t at) const {
        return ImageByte(at) == value && ImageByte(at + 1) == next;
    }

private:
    std::uint8_t value;
    std::uint8_t next;
    __m128i needle;
    __m128i nextNeedle;
};

// What the walk does with a position that passed the filter: it either ends the search with a
// result, or goes on with the positions from `value` on.
struct Step {
    bool done;
    std::uintptr_t value;
};

// Hands each position in [from, last) that passes `filter` to `visit`, in order, skipping those
// before the position its last step asked for. Blocks without any are passed 64 bytes at a time.
template <typename Filter, typename Visit>
[[gnu::no_sanitize_address]] std::uintptr_t ForEachPassing(std::uintptr_t from, std::uintptr_t last,
                                                           const Filter& filter, Visit visit) {
    constexpr std::uintptr_t Block = 32;
    std::uintptr_t wanted = from;
    std::uintptr_t at = from;
    while (at < last) {
        while (last - at >= 64 + Filter::Reach &&
               _mm_movemask_epi8(
                   _mm_or_si128(_mm_or_si128(filter.Equal16(at), filter.Equal16(at + 16)),
                                _mm_or_si128(filter.Equal16(at + 32), filter.Equal16(at + 48)))) == 0)
            at += 64;
        unsigned passing = 0;
        if (last - at >= Block + Filter::Reach) {
            passing = static_cast<unsigned>(_mm_movemask_epi8(filter.Equal16(at))) |
                      static_cast<unsigned>(_mm_movemask_epi8(filter.Equal16(at + 16))) << 16;
        } else {
            for (std::uintptr_t i = 0; i < Block && last - at > i + Filter::Reach; ++i) {
                if (filter.At(at + i))
                    passing |= 1u << i;
            }
        }
        for (; passing != 0; passing &= passing - 1) {
            const std::uintptr_t position = at + static_cast<std::uintptr_t>(std::countr_zero(passing));
            if (position < wanted)
                continue;
            const Step step = visit(position);
            if (step.done)
                return step.value;
            wanted = step.value;
        }
        at = last - at > Block ? std::max(at + Block, wanted) : last;
    }
    return 0;
}

// The tokens from `token` on that match the bytes from candidate + token: the index of the first
// that does not, or of the first whose byte lies at or after `last`, or the token count.
[[gnu::no_sanitize_address]] std::size_t MatchingTokens(std::uintptr_t candidate, std::size_t token,
                                                        std::uintptr_t last,
                                                        const CompiledSignature& signature) {
    while (token < signature.Size() && candidate + token < last &&
           (ImageByte(candidate + token) & signature.masks[token]) == signature.values[token])
        ++token;
    return token;
}

// What follows a candidate whose tokens up to `token` matched: the result, or where the walk
// restarts after a mismatch.
Step AfterCandidate(std::uintptr_t candidate, std::size_t token, std::uintptr_t last,
                    const CompiledSignature& signature) {
    if (token == signature.Size()) {
        const std::size_t needed = signature.Size() + (signature.needsByteAfter ? 1 : 0);
        return {true, last - candidate >= needed ? candidate : 0};
    }
    if (candidate + token >= last)
        return {true, 0};
    return {false, candidate + token + 1};
}

// One pass, one cursor: a mismatch restarts the signature at the byte after the mismatching
// one, never back at the byte after the dropped candidate. A match that overlaps a failed
// partial match is therefore skipped; the engine signatures are written with that in mind.
//
// While the cursor rests at the first token the walk only moves on, so it can jump: from a restart,
// `firstFixed` bytes pass as wildcards and the next is compared with the first byte token, whose
// mismatch restarts the walk at the byte after it. The bytes compared with that token are thus
// every (firstFixed + 1)-th from the restart, and only those of them that hold the token's value
// can start a match. From such a byte the walk goes on byte by byte until the match completes or a
// mismatch restarts it.
std::uintptr_t FindFromFirstByteToken(std::uintptr_t first, std::uintptr_t last,
                                      const CompiledSignature& signature) {
    const std::size_t lead = signature.firstFixed;
    const std::uintptr_t stride = lead + 1;
    if (last - first <= lead)
        return 0;
    // The next byte compared with the first byte token; after it every stride-th one.
    std::uintptr_t compared = first + lead;
    return ForEachPassing(compared, last, OneByte(signature.values[lead]), [&](std::uintptr_t hit) {
        if (stride > 1 && (hit - compared) % stride != 0)
            return Step{false, hit + 1};
        const std::uintptr_t candidate = hit - lead;
        const Step step =
            AfterCandidate(candidate, MatchingTokens(candidate, lead + 1, last, signature), last, signature);
        if (!step.done)
            compared = step.value + lead;
        return step.done ? step : Step{false, compared};
    });
}

// Where the walk next compares the first byte token A at or after `target`, when it compares A at
// `compared` and no place before `target` holds A followed by the token after A, B. Such a walk
// compares A at some byte c and next at c + stride after a mismatch, or at c + stride + 1 after an
// A (B then fails at the byte after it and the walk restarts after that).
[[gnu::no_sanitize_address]] std::uintptr_t WalkAcross(std::uintptr_t compared, std::uintptr_t target,
                                                       std::uintptr_t stride, std::uint8_t leading) {
    if (compared >= target)
        return compared;
    ForEachPassing(compared, target, OneByte(leading), [&](std::uintptr_t hit) {
        if (hit >= compared && (hit - compared) % stride == 0)
            compared = hit + stride + 1;
        return Step{false, hit + 1};
    });
    if (compared < target)
        compared += (target - compared + stride - 1) / stride * stride;
    return compared;
}

// For a signature whose first byte token A is followed by a byte token B, only the rare places
// holding A B are looked at, and the walk up to each is worked out from the bytes before it.
// Walking all the way from the last known position would visit every A again; instead, walks are
// started a short way before the place, from each byte where the real walk could first compare A
// in that stretch (it compares A at least every stride + 1 bytes). Walks of different starts join
// once they compare A at the same byte; when all have joined by the place, the real one has too.
// Otherwise the stretch is doubled, up to the last known position.
std::uintptr_t FindFromTwoByteTokens(std::uintptr_t first, std::uintptr_t last,
                                     const CompiledSignature& signature) {
    const std::size_t lead = signature.firstFixed;
    const std::uintptr_t stride = lead + 1;
    const std::uint8_t leading = signature.values[lead];
    if (last - first <= lead)
        return 0;
    const auto walkTo = [&](std::uintptr_t compared, std::uintptr_t target) {
        for (std::uintptr_t stretch = 64;; stretch *= 2) {
            if (target - compared <= stretch)
                return WalkAcross(compared, target, stride, leading);
            const std::uintptr_t start = target - stretch;
            const std::uintptr_t joined = WalkAcross(start, target, stride, leading);
            bool allJoined = true;
            for (std::uintptr_t other = start + 1; allJoined && other <= start + stride; ++other)
                allJoined = WalkAcross(other, target, stride, leading) == joined;
            if (allJoined)
                return joined;
        }
    };
    // The walk compares A here, and after it as WalkAcross tells, up to the next place holding A B.
    std::uintptr_t compared = first + lead;
    const TwoBytes pairs(leading, signature.values[lead + 1]);
    return ForEachPassing(compared, last, pairs, [&](std::uintptr_t pair) {
        compared = compared >= pair ? compared : walkTo(compared, pair);
        if (compared != pair)
            return Step{false, compared};
        const std::uintptr_t candidate = pair - lead;
        const Step step =
            AfterCandidate(candidate, MatchingTokens(candidate, lead + 2, last, signature), last, signature);
        if (!step.done)
            compared = step.value + lead;
        return step.done ? step : Step{false, compared};
    });
}

std::uintptr_t FindCompiled(std::uintptr_t first, std::uintptr_t last, const CompiledSignature& signature) {
    const std::size_t size = signature.Size();
    if (size == 0 || first >= last)
        return 0;
    if (signature.firstFixed == size) {
        const std::size_t needed = size + (signature.needsByteAfter ? 1 : 0);
        return last - first >= needed ? first : 0;
    }
    if (signature.firstFixed + 1 < size && signature.masks[signature.firstFixed + 1] != 0)
        return FindFromTwoByteTokens(first, last, signature);
    return FindFromFirstByteToken(first, last, signature);
}

bool ImageOf(const char* moduleName, std::uintptr_t& first, std::uintptr_t& last) {
    ModuleInfo info;
    if (!ProcessModules::Find(moduleName, &info))
        return false;
    first = info.base;
    last = info.base + info.size;
    return true;
}

} // namespace

std::uintptr_t Find(std::uintptr_t first, std::uintptr_t last, std::string_view signature) {
    return FindCompiled(first, last, Compile(signature));
}

std::vector<std::uintptr_t> FindAll(std::uintptr_t first, std::uintptr_t last, std::string_view signature) {
    const CompiledSignature compiled = Compile(signature);
    std::vector<std::uintptr_t> matches;
    while (first < last) {
        const std::uintptr_t match = FindCompiled(first, last, compiled);
        if (!match)
            break;
        matches.push_back(match);
        first = match + signature.size();
    }
    return matches;
}

std::uintptr_t Scan(const char* moduleName, std::string_view signature, int offset) {
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return 0;
    const std::uintptr_t match = Find(first, last, signature);
    return match ? match + offset : 0;
}

std::vector<std::uintptr_t> ScanAll(const char* moduleName, std::string_view signature, int offset) {
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return {};
    auto matches = FindAll(first, last, signature);
    for (auto& match : matches)
        match += offset;
    return matches;
}

std::vector<std::vector<std::uintptr_t>> ScanList(const char* moduleName,
                                                  std::span<const ListEntry> entries) {
    std::vector<std::vector<std::uintptr_t>> results;
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return results;
    for (const auto& entry : entries) {
        for (const std::uintptr_t match : FindAll(first, last, entry.signature)) {
            auto& addresses = results.emplace_back();
            for (const int offset : entry.offsets)
                addresses.push_back(match + offset);
        }
    }
    return results;
}

} // namespace PatternScanner
