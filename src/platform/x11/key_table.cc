#include "platform/x11/key_table.h"

#include <X11/keysym.h>

#include <algorithm>

#include "platform/virtual_keys.h"

namespace velto::platform::x11 {
namespace {

// Order matters where two rows share a key: the first row for a virtual-key code is the one
// synthesis uses, the first row for a keysym the one hooks report. The keypad navigation rows at
// the end only translate what the hook sees while Num Lock is off, as Windows reports those keys.
constexpr KeyRow kRows[] = {
    {vk::kBack, XK_BackSpace, 0x0E, false},   {vk::kTab, XK_Tab, 0x0F, false},
    {vk::kReturn, XK_Return, 0x1C, false},
    {vk::kPause, XK_Pause, 0x45, false},      {vk::kCapital, XK_Caps_Lock, 0x3A, false},
    {vk::kEscape, XK_Escape, 0x01, false},    {vk::kSpace, XK_space, 0x39, false},
    {vk::kPrior, XK_Prior, 0x49, true},       {vk::kNext, XK_Next, 0x51, true},
    {vk::kEnd, XK_End, 0x4F, true},           {vk::kHome, XK_Home, 0x47, true},
    {vk::kLeft, XK_Left, 0x4B, true},         {vk::kUp, XK_Up, 0x48, true},
    {vk::kRight, XK_Right, 0x4D, true},       {vk::kDown, XK_Down, 0x50, true},
    {vk::kSnapshot, XK_Print, 0x37, true},    {vk::kInsert, XK_Insert, 0x52, true},
    {vk::kDelete, XK_Delete, 0x53, true},
    {0x30, XK_0, 0x0B, false}, {0x31, XK_1, 0x02, false}, {0x32, XK_2, 0x03, false}, {0x33, XK_3, 0x04, false},
    {0x34, XK_4, 0x05, false}, {0x35, XK_5, 0x06, false}, {0x36, XK_6, 0x07, false}, {0x37, XK_7, 0x08, false},
    {0x38, XK_8, 0x09, false}, {0x39, XK_9, 0x0A, false},
    {0x41, XK_a, 0x1E, false}, {0x42, XK_b, 0x30, false}, {0x43, XK_c, 0x2E, false}, {0x44, XK_d, 0x20, false},
    {0x45, XK_e, 0x12, false}, {0x46, XK_f, 0x21, false}, {0x47, XK_g, 0x22, false}, {0x48, XK_h, 0x23, false},
    {0x49, XK_i, 0x17, false}, {0x4A, XK_j, 0x24, false}, {0x4B, XK_k, 0x25, false}, {0x4C, XK_l, 0x26, false},
    {0x4D, XK_m, 0x32, false}, {0x4E, XK_n, 0x31, false}, {0x4F, XK_o, 0x18, false}, {0x50, XK_p, 0x19, false},
    {0x51, XK_q, 0x10, false}, {0x52, XK_r, 0x13, false}, {0x53, XK_s, 0x1F, false}, {0x54, XK_t, 0x14, false},
    {0x55, XK_u, 0x16, false}, {0x56, XK_v, 0x2F, false}, {0x57, XK_w, 0x11, false}, {0x58, XK_x, 0x2D, false},
    {0x59, XK_y, 0x15, false}, {0x5A, XK_z, 0x2C, false},
    {vk::kLWin, XK_Super_L, 0x5B, true},      {vk::kRWin, XK_Super_R, 0x5C, true},
    {vk::kApps, XK_Menu, 0x5D, true},
    {0x60, XK_KP_0, 0x52, false}, {0x61, XK_KP_1, 0x4F, false}, {0x62, XK_KP_2, 0x50, false},
    {0x63, XK_KP_3, 0x51, false}, {0x64, XK_KP_4, 0x4B, false}, {0x65, XK_KP_5, 0x4C, false},
    {0x66, XK_KP_6, 0x4D, false}, {0x67, XK_KP_7, 0x47, false}, {0x68, XK_KP_8, 0x48, false},
    {0x69, XK_KP_9, 0x49, false},
    {vk::kMultiply, XK_KP_Multiply, 0x37, false}, {vk::kAdd, XK_KP_Add, 0x4E, false},
    {vk::kDecimal, XK_KP_Decimal, 0x53, false}, {vk::kSubtract, XK_KP_Subtract, 0x4A, false},
    {vk::kSeparator, XK_KP_Separator, 0x53, false}, {vk::kDivide, XK_KP_Divide, 0x35, true},
    {0x70, XK_F1, 0x3B, false},  {0x71, XK_F2, 0x3C, false},  {0x72, XK_F3, 0x3D, false},
    {0x73, XK_F4, 0x3E, false},  {0x74, XK_F5, 0x3F, false},  {0x75, XK_F6, 0x40, false},
    {0x76, XK_F7, 0x41, false},  {0x77, XK_F8, 0x42, false},  {0x78, XK_F9, 0x43, false},
    {0x79, XK_F10, 0x44, false}, {0x7A, XK_F11, 0x57, false}, {0x7B, XK_F12, 0x58, false},
    {0x7C, XK_F13, 0x64, false}, {0x7D, XK_F14, 0x65, false}, {0x7E, XK_F15, 0x66, false},
    {0x7F, XK_F16, 0x67, false}, {0x80, XK_F17, 0x68, false}, {0x81, XK_F18, 0x69, false},
    {0x82, XK_F19, 0x6A, false}, {0x83, XK_F20, 0x6B, false}, {0x84, XK_F21, 0x6C, false},
    {0x85, XK_F22, 0x6D, false}, {0x86, XK_F23, 0x6E, false}, {0x87, XK_F24, 0x76, false},
    {vk::kNumLock, XK_Num_Lock, 0x45, true},  {vk::kScroll, XK_Scroll_Lock, 0x46, false},
    {vk::kLShift, XK_Shift_L, 0x2A, false},   {vk::kRShift, XK_Shift_R, 0x36, false},
    {vk::kLControl, XK_Control_L, 0x1D, false}, {vk::kRControl, XK_Control_R, 0x1D, true},
    {vk::kLMenu, XK_Alt_L, 0x38, false},      {vk::kRMenu, XK_Alt_R, 0x38, true},
    {vk::kOem1, XK_semicolon, 0x27, false},   {vk::kOemPlus, XK_equal, 0x0D, false},
    {vk::kOemComma, XK_comma, 0x33, false},   {vk::kOemMinus, XK_minus, 0x0C, false},
    {vk::kOemPeriod, XK_period, 0x34, false}, {vk::kOem2, XK_slash, 0x35, false},
    {vk::kOem3, XK_grave, 0x29, false},       {vk::kOem4, XK_bracketleft, 0x1A, false},
    {vk::kOem5, XK_backslash, 0x2B, false},   {vk::kOem6, XK_bracketright, 0x1B, false},
    {vk::kOem7, XK_apostrophe, 0x28, false},
    // The generic modifiers press the left key; hooks report the sided codes above, as Windows does.
    {vk::kShift, XK_Shift_L, 0x2A, false},    {vk::kControl, XK_Control_L, 0x1D, false},
    {vk::kMenu, XK_Alt_L, 0x38, false},
    // Keys the hook may see under other keysyms.
    {vk::kReturn, XK_KP_Enter, 0x1C, true},   {vk::kRMenu, XK_ISO_Level3_Shift, 0x38, true},
    {vk::kMenu, XK_Meta_L, 0x38, false},
    {vk::kInsert, XK_KP_Insert, 0x52, false}, {vk::kEnd, XK_KP_End, 0x4F, false},
    {vk::kDown, XK_KP_Down, 0x50, false},     {vk::kNext, XK_KP_Next, 0x51, false},
    {vk::kLeft, XK_KP_Left, 0x4B, false},     {0x0C, XK_KP_Begin, 0x4C, false},
    {vk::kRight, XK_KP_Right, 0x4D, false},   {vk::kHome, XK_KP_Home, 0x47, false},
    {vk::kUp, XK_KP_Up, 0x48, false},         {vk::kPrior, XK_KP_Prior, 0x49, false},
    {vk::kDelete, XK_KP_Delete, 0x53, false},
};

}  // namespace

std::span<const KeyRow> key_table() { return kRows; }

const KeyRow* row_for_vk(std::uint16_t vk) {
  auto found = std::ranges::find(kRows, vk, &KeyRow::vk);
  return found == std::end(kRows) ? nullptr : &*found;
}

const KeyRow* row_for_scan(std::uint16_t scan, bool extended) {
  auto found = std::ranges::find_if(kRows, [&](const KeyRow& r) { return r.scan == scan && r.extended == extended; });
  return found == std::end(kRows) ? nullptr : &*found;
}

const KeyRow* row_for_keysym(KeySym keysym) {
  auto found = std::ranges::find(kRows, keysym, &KeyRow::keysym);
  return found == std::end(kRows) ? nullptr : &*found;
}

KeySym keysym_for_code_point(char32_t code_point) {
  if ((code_point >= 0x20 && code_point <= 0x7e) || (code_point >= 0xa0 && code_point <= 0xff)) return code_point;
  if (code_point == U'\n' || code_point == U'\r') return XK_Return;
  if (code_point == U'\t') return XK_Tab;
  if (code_point == 0x08) return XK_BackSpace;
  return 0x01000000 | code_point;
}

}  // namespace velto::platform::x11
