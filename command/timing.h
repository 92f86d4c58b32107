#pragma once

// The time limits of the commands and the timings of their steps, in
// seconds unless the name says otherwise. The runner applies the limits;
// the feature bodies pace their polls, waits and drags by the rest.
namespace pelmot::command {

inline constexpr double READ_S = 5.0;    // read, read-sheet, read-app
inline constexpr double TAP_S = 15.0;    // tap, tap-sheet, tap-app
inline constexpr double TYPE_S = 40.0;   // type-app
inline constexpr double SWIPE_S = 40.0;  // swipe-app
// A type-app that takes longer than this reports its progress marks.
inline constexpr double MARKS_S = 10.0;
// How long a field is given to take the keyboard focus after its tap.
inline constexpr double FOCUS_S = 4.0;
// Keyboard dismissal: the whole wait, how long a keyboard without a bar to
// tap is waited on, and how long a keyboard is given to show at all.
inline constexpr double KEYBOARD_S = 6.0;
inline constexpr double NO_BAR_S = 2.5;
inline constexpr double SHOWS_S = 2.0;
// Drags: speed in screen points per second, press before moving, hold
// before lifting, and the most drags of one swipe.
inline constexpr double SWIPE_PT_S = 400.0;
inline constexpr double PRESS_S = 0.05;
inline constexpr double HOLD_S = 0.2;
inline constexpr int DRAGS_MAX = 10;

}  // namespace pelmot::command
