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
// What Esc in the light's hold ends with: the orderly end, installed at start-up, since
// the orderly end gives the light back and so calls down into it; without one, the quiet
// exit.
using HoldEnd = void (*)();
void SetEndFromHold(HoldEnd end);
void ShowLamp(int lamp);
bool AmpelIsGreen(const AmpelBuffer& buffer);
// One read of the light, for work that waits while it is not green: a light that
// cannot be read is not green.
bool LightIsGreenNow();
// Puts the light back to green when this station set it yellow or red and has not
// turned it green since, and gives its turn back: for an end that leaves in the middle
// of a measurement.
void ReturnOwnLightToGreen();

// How a station's wish to measure came out: the light is its own (yellow and red are
// its to write), or it is not green and the station does not hold for it (WAIT off, or
// a light that stayed held), or Esc gave the wish up while it waited for its turn.
enum class LightTaking { kTaken, kNotGreen, kCancelled };
// Takes the light for one measurement, one station at a time: a station that finds
// another's turn holds until that turn is over and then tries again.
LightTaking TakeLightInTurn();
// Green again and the turn given back before the green lamp's pause, so the next
// station need not wait for that pause.
void HandLightBack();
// The measurement's lease on its turn and its light: begun before the timed reads,
// renewed from them, ended after them. A measurement whose turn was taken or whose light
// did not stay red the whole time is disturbed: no speed. Renewing does nothing outside
// a measurement.
void BeginMeasurementLease();
void RenewMeasurementLease();
// True when the measurement was undisturbed, looked at once more at its end.
bool EndMeasurementLease();
// After a disturbed measurement: the light goes back to green and the turn is given back
// where they are still this station's; a light that another station holds now is left.
void HandDisturbedLightBack();
// After a measurement that failed, on the way out: green and the turn given back where
// they are still this station's, so neither the others nor this station's own last
// records wait for a red that no measurement holds any more. No lamp, no pause.
void HandFailedLightBack();

// An end while this station holds for another's light waits, a few seconds at most,
// until the light is green: the end's writes would disturb a measurement under way.
void WaitForLightBeforeEnd();
