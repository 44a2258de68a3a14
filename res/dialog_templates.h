// The dialog templates: sizes and control positions in dialog units, texts, and the
// order of the controls, which is also their keyboard order.
#pragma once

#include <span>

#include "protocol/battery_status.h"
#include "protocol/status_text.h"
#include "res/resource.h"

namespace vornel::res {

enum class ControlKind {
  kTab,
  kStatic,
  kCombo,
  kButton,
  kDefButton,
  kCheckBox,
  kGroupBox,
  kEdit,
  kIcon
};

enum ControlStyle : unsigned {
  kNoStyle = 0,
  kTabStop = 1U << 0,
  kAlignRight = 1U << 1,
};

struct ControlTemplate {
  int id;
  const char* name;  // nullptr: the control is known by its id alone
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;  // for a combo box, cy is the height of its dropped-down list
  unsigned style;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int pointSize;
  int cx, cy;
  std::span<const ControlTemplate> controls;
};

namespace detail {

using K = ControlKind;
// Drop-down lists; every one keeps its entries in text order (SortedComboBox).
inline constexpr unsigned kList = kTabStop;

inline constexpr ControlTemplate kMainControls[] = {
    {IDC_TAB, "IDC_TAB", K::kTab, "", 7, 56, 471, 234, kNoStyle},
    {IDC_STATIC, nullptr, K::kStatic, "COM Port", 7, 9, 34, 8, kNoStyle},
    {IDC_STATIC, nullptr, K::kStatic, "Baud Rate", 107, 9, 35, 8, kNoStyle},
    {IDC_COMBO_PORT, "IDC_COMBO_PORT", K::kCombo, "", 45, 6, 41, 55, kList},
    {IDC_COMBO_BAUD, "IDC_COMBO_BAUD", K::kCombo, "", 145, 7, 41, 55, kList},
    {IDC_BTN_OPEN, "IDC_BTN_OPEN", K::kButton, "OPEN", 231, 7, 43, 13, kTabStop},
    {IDC_BTN_START, "IDC_BTN_START", K::kButton, "START", 129, 30, 50, 14, kTabStop},
    {IDC_BTN_STOP, "IDC_BTN_STOP", K::kButton, "STOP", 185, 30, 50, 14, kTabStop},
    {IDC_STATIC, nullptr, K::kStatic, "BATTERY ID", 7, 32, 40, 8, kNoStyle},
    {IDC_COMBO_ID, "IDC_COMBO_ID", K::kCombo, "", 53, 31, 30, 59, kList},
};

inline constexpr ControlTemplate kAboutControls[] = {
    {IDR_MAINFRAME, nullptr, K::kIcon, "", 14, 14, 21, 20, kNoStyle},
    {IDC_STATIC, nullptr, K::kStatic, "Vornel, 버전 1.0", 42, 14, 114, 8, kNoStyle},
    {IDC_STATIC, nullptr, K::kStatic, "배터리 팩 상태 모니터", 42, 26, 114, 8, kNoStyle},
    {IDOK, "IDOK", K::kDefButton, "확인", 113, 41, 50, 14, kTabStop},
};

inline constexpr ControlTemplate kTabCodeControls[] = {
    {IDC_BTN_CLEAR, "IDC_BTN_CLEAR", K::kButton, "CLEAR", 341, 201, 50, 14, kTabStop},
    {IDC_EDIT_CODE, "IDC_EDIT_CODE", K::kEdit, "", 7, 7, 384, 188, kTabStop},
};

inline constexpr unsigned kRight = kAlignRight;

inline constexpr ControlTemplate kTabDrawControls[] = {
    // Left column: caption, value, unit.
    {1040, nullptr, K::kStatic, kStatusCaptions[0], 7, 28, 58, 19, kRight},
    {IDC_STATIC_VOLTAGE, "IDC_STATIC_VOLTAGE", K::kStatic, " ", 72, 28, 74, 19, kRight},
    {1022, nullptr, K::kStatic, kStatusUnits[0], 150, 30, 32, 17, kNoStyle},
    {1031, nullptr, K::kStatic, kStatusCaptions[1], 7, 54, 58, 19, kRight},
    {IDC_STATIC_CURRENT, "IDC_STATIC_CURRENT", K::kStatic, " ", 72, 54, 74, 19, kRight},
    {1054, nullptr, K::kStatic, kStatusUnits[1], 150, 56, 32, 17, kNoStyle},
    {1041, nullptr, K::kStatic, kStatusCaptions[2], 7, 80, 58, 19, kRight},
    {IDC_STATIC_SOC, "IDC_STATIC_SOC", K::kStatic, " ", 72, 80, 74, 19, kRight},
    {1055, nullptr, K::kStatic, kStatusUnits[2], 150, 82, 32, 17, kNoStyle},
    {1042, nullptr, K::kStatic, kStatusCaptions[3], 7, 106, 58, 19, kRight},
    {IDC_STATIC_SOH, "IDC_STATIC_SOH", K::kStatic, " ", 72, 106, 74, 19, kRight},
    {1056, nullptr, K::kStatic, kStatusUnits[3], 150, 109, 34, 16, kNoStyle},
    {1043, nullptr, K::kStatic, kStatusCaptions[4], 7, 132, 57, 19, kRight},
    {IDC_STATIC_TEMPERATURE, "IDC_STATIC_TEMPERATURE", K::kStatic, " ", 72, 132, 74, 19, kRight},
    {1057, nullptr, K::kStatic, kStatusUnits[4], 150, 134, 32, 17, kNoStyle},
    // Right column.
    {1050, nullptr, K::kStatic, kStatusCaptions[5], 252, 27, 110, 19, kRight},
    {IDC_STATIC_STATE, "IDC_STATIC_STATE", K::kStatic, " ", 369, 27, 74, 19, kRight},
    {1072, nullptr, K::kStatic, kStatusUnits[5], 447, 28, 32, 17, kNoStyle},
    {1049, nullptr, K::kStatic, kStatusCaptions[6], 252, 53, 110, 19, kRight},
    {IDC_STATIC_CHARGE_TIME, "IDC_STATIC_CHARGE_TIME", K::kStatic, " ", 369, 53, 74, 19, kRight},
    {1059, nullptr, K::kStatic, kStatusUnits[6], 447, 55, 32, 17, kNoStyle},
    {1051, nullptr, K::kStatic, kStatusCaptions[7], 252, 79, 110, 19, kRight},
    {IDC_STATIC_DISCHARGE_TIME, "IDC_STATIC_DISCHARGE_TIME", K::kStatic, " ", 369, 79, 74, 19,
     kRight},
    {1060, nullptr, K::kStatic, kStatusUnits[7], 447, 81, 32, 16, kNoStyle},
    {1052, nullptr, K::kStatic, kStatusCaptions[8], 252, 105, 110, 19, kRight},
    {IDC_STATIC_REMAIN_CAPACITY, "IDC_STATIC_REMAIN_CAPACITY", K::kStatic, " ", 369, 105, 74, 19,
     kRight},
    {1061, nullptr, K::kStatic, kStatusUnits[8], 447, 107, 32, 17, kNoStyle},
    {1053, nullptr, K::kStatic, kStatusCaptions[9], 252, 131, 110, 19, kRight},
    {IDC_STATIC_REMAIN_ENERGY, "IDC_STATIC_REMAIN_ENERGY", K::kStatic, " ", 369, 131, 74, 19,
     kRight},
    {1062, nullptr, K::kStatic, kStatusUnits[9], 447, 133, 32, 17, kNoStyle},
    // Alarm flags of the state word, bit 0 first.
    {IDC_STATIC, nullptr, K::kGroupBox, "배터리 상태 정보", 45, 161, 361, 53, kNoStyle},
    {1024, "IDC_CHECK_FLAG0", K::kCheckBox, kAlarmLabels[0].data(), 57, 174, 66, 10, kTabStop},
    {1025, "IDC_CHECK_FLAG1", K::kCheckBox, kAlarmLabels[1].data(), 147, 174, 66, 10, kTabStop},
    {1026, "IDC_CHECK_FLAG2", K::kCheckBox, kAlarmLabels[2].data(), 235, 174, 66, 10, kTabStop},
    {1027, "IDC_CHECK_FLAG3", K::kCheckBox, kAlarmLabels[3].data(), 321, 174, 68, 10, kTabStop},
    {1028, "IDC_CHECK_FLAG4", K::kCheckBox, kAlarmLabels[4].data(), 57, 193, 40, 10, kTabStop},
    {1029, "IDC_CHECK_FLAG5", K::kCheckBox, kAlarmLabels[5].data(), 147, 193, 40, 10, kTabStop},
    {1030, "IDC_CHECK_FLAG6", K::kCheckBox, kAlarmLabels[6].data(), 235, 193, 48, 10, kTabStop},
};

}  // namespace detail

inline constexpr DialogTemplate kMainDialog{IDD_VORNEL_DIALOG,    "Vornel", 9, 485, 297,
                                            detail::kMainControls};
inline constexpr DialogTemplate kAboutBox{IDD_ABOUTBOX, "Vornel 정보",         9, 170,
                                          62,           detail::kAboutControls};
inline constexpr DialogTemplate kTabCode{IDD_TABCODE, "", 8, 398, 222, detail::kTabCodeControls};
inline constexpr DialogTemplate kTabDraw{IDD_TABDRAW, "", 8, 564, 236, detail::kTabDrawControls};

// The string table.
inline constexpr const char* kAboutMenuText = "Vornel 정보(&A)...";  // IDS_ABOUTBOX

// Detail view: the value labels in display order, the caption and unit labels.
inline constexpr int kValueLabelIds[] = {
    IDC_STATIC_VOLTAGE,      IDC_STATIC_CURRENT,        IDC_STATIC_SOC,
    IDC_STATIC_SOH,          IDC_STATIC_TEMPERATURE,    IDC_STATIC_STATE,
    IDC_STATIC_CHARGE_TIME,  IDC_STATIC_DISCHARGE_TIME, IDC_STATIC_REMAIN_CAPACITY,
    IDC_STATIC_REMAIN_ENERGY};
inline constexpr int kCaptionLabelIds[] = {1040, 1031, 1041, 1042, 1043,
                                           1050, 1049, 1051, 1052, 1053};
inline constexpr int kUnitLabelIds[] = {1022, 1054, 1055, 1056, 1057, 1059, 1060, 1061, 1062, 1072};

}  // namespace vornel::res
