// The process-wide DPI-awareness flag: declared once at start-up, before any window exists, and
// copied into every monitor record (`dpiAware`). On X every client sees physical pixels, so the
// declaration always succeeds; the flag still records that it was made.
#pragma once

namespace velto::screen {

// Declares per-monitor DPI awareness and stores the outcome in the flag. Called once by set-up.
bool declare_process_dpi_awareness();

// The flag: false until declare_process_dpi_awareness has succeeded.
bool process_dpi_aware();

}  // namespace velto::screen
