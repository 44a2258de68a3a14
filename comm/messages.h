// Messages from a port's reader thread to the window (or loop) that opened it.
#pragma once

#include <cstdint>

namespace vornel {

inline constexpr unsigned WM_USER = 0x0400;
// wParam: bytes now queued; lParam: the CMycomm object.
inline constexpr unsigned WM_COMM_READ = WM_USER + 1;
// wParam 0; lParam: the CMycomm object, whose reader thread has left its loop.
inline constexpr unsigned WM_COMM_CLOSE = WM_USER + 2;
// wParam 0; lParam: the CMycomm object. Sent once when the device went away (adapter
// pulled); the reader then sleeps until ShutDown and ends with WM_COMM_CLOSE as usual.
inline constexpr unsigned WM_COMM_LOST = WM_USER + 3;

}  // namespace vornel
