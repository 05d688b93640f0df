// Windows virtual-key codes: the key numbers that stored recordings, hotkeys and key tools carry.
// Only the keys the platform layer translates are named; any other code is passed through as is.
#pragma once

#include <cstdint>

namespace velto::platform::vk {

// Mouse buttons share one number space with the keys, so a single 16-bit code can name either, as
// key_state expects.
inline constexpr std::uint16_t kLButton = 0x01;
inline constexpr std::uint16_t kRButton = 0x02;
inline constexpr std::uint16_t kMButton = 0x04;
// Not the kXButton1 of input.h, which is 0x0001 and goes into mouse_data; the nested vk namespace
// keeps the two apart.
inline constexpr std::uint16_t kXButton1 = 0x05;
inline constexpr std::uint16_t kXButton2 = 0x06;
inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
// Generic modifiers, which name no side. The sided codes are separate numbers from 0xA0 on, so a
// comparison with kShift alone misses kLShift and kRShift.
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kPause = 0x13;
inline constexpr std::uint16_t kCapital = 0x14;  // Caps Lock
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kPrior = 0x21;  // Page Up
inline constexpr std::uint16_t kNext = 0x22;   // Page Down
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kSnapshot = 0x2C;  // Print Screen
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kDelete = 0x2E;
// Digit codes equal the ASCII digits: the 7 key is k0 + 7 = 0x37.
inline constexpr std::uint16_t k0 = 0x30;  // '0'..'9' are 0x30..0x39
// Letter codes equal the uppercase ASCII letters, so C is 0x43. Lowercase characters must be
// converted first: 'a' is 0x61, which here is the numpad's 1.
inline constexpr std::uint16_t kA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint16_t kLWin = 0x5B;
inline constexpr std::uint16_t kRWin = 0x5C;
inline constexpr std::uint16_t kApps = 0x5D;
// Numpad digits differ from the top row: numpad 5 is kNumpad0 + 5 = 0x65, while the top-row 5 is
// 0x35.
inline constexpr std::uint16_t kNumpad0 = 0x60;  // ..kNumpad9 = 0x69
inline constexpr std::uint16_t kMultiply = 0x6A;
inline constexpr std::uint16_t kAdd = 0x6B;
inline constexpr std::uint16_t kSeparator = 0x6C;
inline constexpr std::uint16_t kSubtract = 0x6D;
inline constexpr std::uint16_t kDecimal = 0x6E;
inline constexpr std::uint16_t kDivide = 0x6F;
// Function key n is kF1 + n - 1, so F5 is 0x74.
inline constexpr std::uint16_t kF1 = 0x70;  // ..kF24 = 0x87
inline constexpr std::uint16_t kF24 = 0x87;
inline constexpr std::uint16_t kNumLock = 0x90;
inline constexpr std::uint16_t kScroll = 0x91;
// Each left code is even and its right partner is one higher.
inline constexpr std::uint16_t kLShift = 0xA0;
inline constexpr std::uint16_t kRShift = 0xA1;
inline constexpr std::uint16_t kLControl = 0xA2;
inline constexpr std::uint16_t kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4;
inline constexpr std::uint16_t kRMenu = 0xA5;
// These codes name keys, not characters; the characters noted are those of the US layout. The
// range has a gap between 0xC0 and 0xDB, so it cannot be walked by counting up.
inline constexpr std::uint16_t kOem1 = 0xBA;       // ;:
inline constexpr std::uint16_t kOemPlus = 0xBB;    // =+
inline constexpr std::uint16_t kOemComma = 0xBC;   // ,<
inline constexpr std::uint16_t kOemMinus = 0xBD;   // -_
inline constexpr std::uint16_t kOemPeriod = 0xBE;  // .>
inline constexpr std::uint16_t kOem2 = 0xBF;       // /?
inline constexpr std::uint16_t kOem3 = 0xC0;       // `~
inline constexpr std::uint16_t kOem4 = 0xDB;       // [{
inline constexpr std::uint16_t kOem5 = 0xDC;       // \|
inline constexpr std::uint16_t kOem6 = 0xDD;       // ]}
inline constexpr std::uint16_t kOem7 = 0xDE;       // '"

}  // namespace velto::platform::vk
