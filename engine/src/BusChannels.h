#pragma once

namespace QLN
{

/** The channels of the engine's buses, shared by the engine and the sources that mix into them. */
namespace BusChannels
{
inline constexpr int kOutput = 2;
/** Speaker bus: 29 virtual speakers, then the head-locked pair. */
inline constexpr int kSpeakerBus = 31;
inline constexpr int kHeadLockedSpeaker = 29;
/** Ambisonic bus: third-order ambiX (16), the head-locked pair, the aux pair and the mono aux send. */
inline constexpr int kAmbisonicBus = 21;
inline constexpr int kAmbisonicField = 16;
inline constexpr int kHeadLockedAmbisonic = 16;
inline constexpr int kAuxLeft = 18;
inline constexpr int kAuxRight = 19;
inline constexpr int kAuxMono = 20;
} // namespace BusChannels

} // namespace QLN
