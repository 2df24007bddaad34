#pragma once

#include <cstdint>
#include <cstring>

namespace rbl
{
// One kick measurement packed into 64 bits, so it crosses threads and saved state in one atomic
// exchange: bits 0-31 learnedDb (float bits), 32 learnedValid, 33 needsRelearn, 40-47 kit index,
// 48 external drums.
struct AnalysisSnapshot
{
    float learnedDb = 0.0f;
    bool learnedValid = false;
    bool needsRelearn = false;
    int kitIndex = 0;      // 0..3
    bool external = false; // measured on external drums (built-in drums off)

    std::uint64_t pack() const noexcept
    {
        std::uint32_t dbBits = 0;
        std::memcpy (&dbBits, &learnedDb, sizeof (dbBits));

        return (std::uint64_t) dbBits
             | ((std::uint64_t) (learnedValid ? 1 : 0) << 32)
             | ((std::uint64_t) (needsRelearn ? 1 : 0) << 33)
             | ((std::uint64_t) (kitIndex & 0xff) << 40)
             | ((std::uint64_t) (external ? 1 : 0) << 48);
    }

    static AnalysisSnapshot unpack (std::uint64_t bits) noexcept
    {
        AnalysisSnapshot s;
        const auto dbBits = (std::uint32_t) (bits & 0xffffffffu);
        std::memcpy (&s.learnedDb, &dbBits, sizeof (dbBits));
        s.learnedValid = ((bits >> 32) & 1u) != 0;
        s.needsRelearn = ((bits >> 33) & 1u) != 0;
        s.kitIndex = (int) ((bits >> 40) & 0xffu);
        s.external = ((bits >> 48) & 1u) != 0;
        return s;
    }
};
} // namespace rbl
