// Kestrune.DLL (Kestrune64.DLL beside the 64-bit plug-in): the settings dialog of the PNG plug-in,
// shown by its export SetTavik_Dialog_Show, and its about box, SetTavik_About_Show. Windows
// chooses their texts (English or Japanese) from the user's language.
//
// The dialog edits a caller's 32-byte record of the eight settings words. The record is written
// only when the user presses OK, and then only the bits the dialog's controls stand for (see
// settings_mapping.h); Cancel, Esc and closing the window leave it as it was.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "dialog/dialog_ids.h"
#include "dialog/settings_mapping.h"
#include "plugin/settings.h"

// The image base of this DLL, which is its instance handle (provided by the linker).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tavik::dialog {
namespace {

static_assert(kMaxPreviewScale == 65535, "IDS_PREVIEW_SCALE_REFUSED names the limit");

HINSTANCE Instance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// A text of the string tables in the user's language; the longest is well below the capacity.
constexpr int kTextCapacity = 512;
struct Text {
  explicit Text(UINT id) { LoadStringW(Instance(), id, chars, kTextCapacity); }
  wchar_t chars[kTextCapacity] = {};
};

// One showing of the dialog: the caller's record and the choices the controls started with.
struct DialogSession {
  PluginSettings* record;
  DialogChoices shown;
};

struct CheckBoxField {
  int id;
  bool DialogChoices::*field;
};

constexpr std::array kCheckBoxes = {
    CheckBoxField{IDC_CRC_VERIFY, &DialogChoices::verifyCrc},
    CheckBoxField{IDC_CRC_EXCEPT_PREVIEWS, &DialogChoices::skipCrcForPreviews},
    CheckBoxField{IDC_INFO_TEXT, &DialogChoices::reportText},
    CheckBoxField{IDC_INFO_COMPRESSED_TEXT, &DialogChoices::reportCompressedText},
    CheckBoxField{IDC_INFO_DENSITY, &DialogChoices::reportDensity},
    CheckBoxField{IDC_INFO_OFFSETS, &DialogChoices::reportOffsets},
    CheckBoxField{IDC_ROUTINES_SIMD, &DialogChoices::simdRoutines},
    CheckBoxField{IDC_ROUTINES_PAIRED, &DialogChoices::pairedBuffers},
};

// The single kinds of picture information, which matter only while not everything is reported.
constexpr std::array kSelectableInfo = {IDC_INFO_TEXT, IDC_INFO_COMPRESSED_TEXT, IDC_INFO_DENSITY,
                                        IDC_INFO_OFFSETS};

constexpr int PreviewButton(PreviewChoice choice) {
  return IDC_PREVIEW_AUTOMATIC + static_cast<int>(choice);
}
static_assert(PreviewButton(PreviewChoice::kEighth) == IDC_PREVIEW_EIGHTH &&
                  kPreviewChoiceCount == static_cast<std::size_t>(PreviewChoice::kEighth) + 1,
              "the preview buttons follow the order of PreviewChoice");

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void ShowChoices(HWND dialog, const DialogChoices& choices) {
  for (const CheckBoxField& box : kCheckBoxes) {
    CheckDlgButton(dialog, box.id, choices.*box.field ? BST_CHECKED : BST_UNCHECKED);
  }
  CheckRadioButton(dialog, IDC_PREVIEW_AUTOMATIC, IDC_PREVIEW_EIGHTH,
                   PreviewButton(choices.preview));
  CheckRadioButton(dialog, IDC_INFO_EVERYTHING, IDC_INFO_SELECTED,
                   choices.reportEverything ? IDC_INFO_EVERYTHING : IDC_INFO_SELECTED);
  SendDlgItemMessageA(dialog, IDC_PREVIEW_SCALE, EM_LIMITTEXT, kPreviewScaleTextLimit, 0);
  SetDlgItemTextA(dialog, IDC_PREVIEW_SCALE, FormatPreviewScale(choices.previewScale).data());
}

// A control that only matters while another is set stays visible but disabled otherwise; its
// check mark is kept and stored as it stands.
void UpdateDependentControls(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, IDC_CRC_EXCEPT_PREVIEWS), IsChecked(dialog, IDC_CRC_VERIFY));
  const bool selective = IsChecked(dialog, IDC_INFO_SELECTED);
  for (int id : kSelectableInfo) EnableWindow(GetDlgItem(dialog, id), selective);
}

PreviewChoice CheckedPreviewChoice(HWND dialog, PreviewChoice fallback) {
  for (std::size_t i = 0; i < kPreviewChoiceCount; ++i) {
    const auto choice = static_cast<PreviewChoice>(i);
    if (IsChecked(dialog, PreviewButton(choice))) return choice;
  }
  return fallback;
}

// False when the size box's text is refused. Text longer than the box's limit (only a program
// can put it there) is refused without being read.
bool ReadPreviewScale(HWND dialog, std::uint32_t shown, std::uint32_t* value) {
  const HWND box = GetDlgItem(dialog, IDC_PREVIEW_SCALE);
  const int length = GetWindowTextLengthA(box);
  if (length < 0 || static_cast<std::size_t>(length) > kPreviewScaleTextLimit) return false;
  PreviewScaleText text{};
  const int copied = GetWindowTextA(box, text.data(), static_cast<int>(text.size()));
  return PreviewScaleFromText(std::string_view(text.data(), static_cast<std::size_t>(copied)),
                              shown, value);
}

void RefusePreviewScale(HWND dialog) {
  MessageBoxW(dialog, Text(IDS_PREVIEW_SCALE_REFUSED).chars, Text(IDS_PREVIEW_SCALE_CAPTION).chars,
              MB_OK | MB_ICONEXCLAMATION);
  const HWND box = GetDlgItem(dialog, IDC_PREVIEW_SCALE);
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
  SendMessageA(box, EM_SETSEL, 0, -1);
}

// OK: the record takes the choices and true is returned, unless the size box is refused.
bool AcceptChoices(HWND dialog, const DialogSession& session) {
  DialogChoices chosen = session.shown;
  for (const CheckBoxField& box : kCheckBoxes) chosen.*box.field = IsChecked(dialog, box.id);
  chosen.preview = CheckedPreviewChoice(dialog, session.shown.preview);
  chosen.reportEverything = IsChecked(dialog, IDC_INFO_EVERYTHING);
  if (!ReadPreviewScale(dialog, session.shown.previewScale, &chosen.previewScale)) {
    RefusePreviewScale(dialog);
    return false;
  }
  ApplyChoices(session.shown, chosen, *session.record);
  return true;
}

const DialogSession& SessionOf(HWND dialog) {
  return *reinterpret_cast<const DialogSession*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      ShowChoices(dialog, reinterpret_cast<const DialogSession*>(lParam)->shown);
      UpdateDependentControls(dialog);
      return TRUE;  // focus on the first tab stop
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (AcceptChoices(dialog, SessionOf(dialog))) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:  // also Esc and closing the window
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          if (HIWORD(wParam) == BN_CLICKED) UpdateDependentControls(dialog);
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace tavik::dialog

// Shows the settings dialog, owned by `parent` (which may be null), over the eight settings
// words at `record`. Returns 1 when the user pressed OK and the record took the choices, 0 for
// Cancel, Esc or closing the window (the record untouched). The record is the classic eight
// words (`recordSize` 32) or every word of the settings table (kSettingsRecordSize); another size
// or a null record returns 0 and shows nothing.
extern "C" std::int32_t __attribute__((stdcall)) SetTavik_Dialog_Show(
    tavik::platform::WindowHandle parent, std::int32_t recordSize, tavik::PluginSettings* record) {
  using namespace tavik::dialog;
  if ((recordSize != tavik::kClassicRecordSize && recordSize != tavik::kSettingsRecordSize) || record == nullptr) {
    return 0;
  }
  DialogSession session{record, ChoicesFromSettings(*record)};
  const INT_PTR pressed =
      DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_SETTINGS), static_cast<HWND>(parent), SettingsDialogProc,
                      reinterpret_cast<LPARAM>(&session));
  return pressed == IDOK ? 1 : 0;
}

// Shows the about box, owned by `parent` (which may be null): the plug-in's facts (ASCII lines
// naming it, its version and the libraries inside; longer facts are cut), then the licences of
// those libraries. Returns 1 once the user has closed it, 0 when it could not be shown.
extern "C" std::int32_t __attribute__((stdcall)) SetTavik_About_Show(tavik::platform::WindowHandle parent,
                                                                    const char* facts) {
  using namespace tavik::dialog;
  constexpr std::size_t kFactsCapacity = 256;
  wchar_t body[kFactsCapacity + kTextCapacity + 2] = {};
  std::size_t at = 0;
  for (; facts != nullptr && facts[at] != '\0' && at < kFactsCapacity; ++at) {
    body[at] = static_cast<unsigned char>(facts[at]);
  }
  body[at++] = L'\n';
  body[at++] = L'\n';
  const Text licences(IDS_ABOUT_LICENCES);
  for (const wchar_t* c = licences.chars; *c != L'\0'; ++c) body[at++] = *c;
  return MessageBoxW(static_cast<HWND>(parent), body, Text(IDS_ABOUT_CAPTION).chars, MB_OK | MB_ICONINFORMATION) != 0
             ? 1
             : 0;
}

static_assert(std::is_same_v<decltype(&SetTavik_Dialog_Show), tavik::SettingsDialogFunction>,
              "the export has the type the plug-in calls it through");
static_assert(std::is_same_v<decltype(&SetTavik_About_Show), tavik::AboutBoxFunction>,
              "the export has the type the plug-in calls it through");
