// Ids of the windows, strings, icon and controls.
#pragma once

namespace vornel::res {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_VORNEL_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_TABCODE = 130;
inline constexpr int IDD_TABDRAW = 131;

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;

// Main dialog.
inline constexpr int IDC_TAB = 1007;
inline constexpr int IDC_COMBO_PORT = 1008;
inline constexpr int IDC_COMBO_BAUD = 1009;
inline constexpr int IDC_BTN_OPEN = 1010;
inline constexpr int IDC_BTN_START = 1017;
inline constexpr int IDC_BTN_STOP = 1018;
inline constexpr int IDC_COMBO_ID = 1020;

// Code view.
inline constexpr int IDC_BTN_CLEAR = 1011;
inline constexpr int IDC_EDIT_CODE = 1012;

// Detail view: value labels in display order, the alarm boxes from bit 0 on.
inline constexpr int IDC_STATIC_VOLTAGE = 1023;
inline constexpr int IDC_STATIC_CURRENT = 1063;
inline constexpr int IDC_STATIC_SOC = 1064;
inline constexpr int IDC_STATIC_SOH = 1065;
inline constexpr int IDC_STATIC_TEMPERATURE = 1066;
inline constexpr int IDC_STATIC_STATE = 1067;
inline constexpr int IDC_STATIC_CHARGE_TIME = 1068;
inline constexpr int IDC_STATIC_DISCHARGE_TIME = 1069;
inline constexpr int IDC_STATIC_REMAIN_CAPACITY = 1070;
inline constexpr int IDC_STATIC_REMAIN_ENERGY = 1071;
inline constexpr int IDC_CHECK_FLAG0 = 1024;

// System menu command of the about item.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

}  // namespace vornel::res
