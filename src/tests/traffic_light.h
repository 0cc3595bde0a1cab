// The traffic light shared by all stations in the start directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kAmpelBufferBytes = 80;
using AmpelBuffer = std::array<char, kAmpelBufferBytes>;

inline constexpr std::string_view kLampGreen = "gruen";
inline constexpr std::string_view kLampYellow = "gelb";
inline constexpr std::string_view kLampRed = "rot";

std::int16_t ReadAmpel(AmpelBuffer& buffer);
std::int16_t WriteAmpel(std::string_view lampState);
void WaitForGreen();
void ShowLamp(int lamp);
bool AmpelIsGreen(const AmpelBuffer& buffer);
// Puts the light back to green when this station set it yellow or red and has not
// turned it green since: for an end that leaves in the middle of a measurement.
void ReturnOwnLightToGreen();
