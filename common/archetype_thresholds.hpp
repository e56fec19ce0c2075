// Evidence thresholds of the live archetype estimator. identcore applies
// them; fieldintel publishes them as module attributes. One definition so
// the published names can never drift from the values in force.
#pragma once

#include <cstddef>

namespace svc::archetype {

inline constexpr std::size_t kMinSigMatches = 2;        // observed cards before any read
inline constexpr std::size_t kMinSigWithStaples = 1;    // signature hits that staples may back
inline constexpr std::size_t kMinStapleSupport = 2;     // staple hits that back a light signature
inline constexpr double kStapleWeight = 0.2;            // per 100% main-deck presence
inline constexpr double kMinSigWeight = 0.45;
inline constexpr double kMinSigWeightWithStaples = 0.2;
inline constexpr std::size_t kEvidenceFullAt = 6;       // matched cards for full confidence
inline constexpr double kMinNonlandSigWeight = 0.15;

}  // namespace svc::archetype
