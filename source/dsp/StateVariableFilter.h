#pragma once

#include <cmath>

namespace rbl
{
// The trapezoidal (zero-delay-feedback) state-variable filter with damping k = sqrt(2), that is
// Q = 1/sqrt(2), all in double. Each instance serves one output, low-pass or high-pass. Until a
// corner is set it behaves as g = 0: the low-pass gives 0 and the high-pass passes the input.
class StateVariableFilter
{
public:
    // Coefficients only; the states carry on.
    void setCutoff (double frequency, double sampleRate) noexcept
    {
        setPrewarpedCorner (std::tan (pi * frequency / sampleRate));
    }

    // g = tan(pi * frequency / sampleRate)
    void setPrewarpedCorner (double g) noexcept
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void clearState() noexcept
    {
        ic1 = 0.0;
        ic2 = 0.0;
    }

    double processLowPass (double x) noexcept
    {
        double v1, v2;
        step (x, v1, v2);
        return v2;
    }

    double processHighPass (double x) noexcept
    {
        double v1, v2;
        step (x, v1, v2);
        return x - k * v1 - v2;
    }

    static constexpr double k = 1.4142135623730950488016887242097;
    static constexpr double pi = 3.1415926535897932384626433832795;

private:
    void step (double x, double& v1, double& v2) noexcept
    {
        const auto v3 = x - ic2;
        v1 = a1 * ic1 + a2 * v3;
        v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
    }

    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};
} // namespace rbl
