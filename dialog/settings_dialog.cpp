// Kestrune.DLL (Kestrune64.DLL beside the 64-bit plug-in): the settings dialog of the PNG plug-in,
// shown by its export SetTavik_Dialog_Show, and its about box, SetTavik_About_Show. Windows
// chooses their texts (English or Japanese) from the user's language.
//
// The dialog edits a caller's record of the settings words: the classic eight of an older
// plug-in, or every word of the settings table, whose transparency, colour-space, TextForm and
// ColorConvert words only then have controls. The record is written only when the user presses
// OK, and then only the bits the dialog's controls stand for (see settings_mapping.h); Cancel,
// Esc and closing the window leave it as it was. The background colour is picked in the
// system's colour chooser.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <commdlg.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// One showing of the dialog: a copy of the caller's record, which OK fills and the export then
// writes back, the choices the controls started with, and the colour the swatch shows.
struct DialogSession {
  RecordLayout layout;
  PluginSettings words;
  DialogChoices shown;
  std::uint32_t background;
  std::array<COLORREF, 16> customColours;  // the colour chooser's own row, white at first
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
    CheckBoxField{IDC_COLOR_SPACE_HEADER, &DialogChoices::describeColorSpace},
    CheckBoxField{IDC_INFO_ITXT, &DialogChoices::reportItxt},
    CheckBoxField{IDC_INFO_AFTER_IMAGE_DATA, &DialogChoices::reportAfterImageData},
};

// The entries of the drop-down lists, each at the index of the value it stands for.
constexpr std::array<UINT, 3> kEncodingTexts = {IDS_ENCODING_AS_STORED, IDS_ENCODING_ANSI, IDS_ENCODING_UTF8};
static_assert(static_cast<int>(TextEncoding::kUtf8) + 1 == kEncodingTexts.size(),
              "one entry for each encoding, at the index of its value");
constexpr std::array<UINT, 3> kConversionTexts = {IDS_CONVERT_NONE, IDS_CONVERT_SRGB, IDS_CONVERT_DISPLAY};
static_assert(static_cast<int>(ColorConvertMode::kDisplay) + 1 == kConversionTexts.size(),
              "one entry for each conversion, at the index of its value");

struct TransparencyButton {
  int id;
  TransparencyMode mode;
};

// In the order the dialog lists them: the choice that needs the colour button comes last.
constexpr std::array kTransparencyButtons = {
    TransparencyButton{IDC_TRANSPARENCY_IGNORE, TransparencyMode::kIgnore},
    TransparencyButton{IDC_TRANSPARENCY_ALPHA, TransparencyMode::kAlpha},
    TransparencyButton{IDC_TRANSPARENCY_COMPOSITE, TransparencyMode::kComposite},
};
static_assert(IDC_TRANSPARENCY_ALPHA == IDC_TRANSPARENCY_IGNORE + 1 &&
                  IDC_TRANSPARENCY_COMPOSITE == IDC_TRANSPARENCY_ALPHA + 1,
              "CheckRadioButton takes the transparency buttons as one range of identifiers");

// The controls of the words an older plug-in's record may lack, with the word each edits:
// disabled while such a record is edited.
struct WordControl {
  int id;
  SettingWord word;
};
constexpr std::array kLaterWordControls = {
    WordControl{IDC_TRANSPARENCY_GROUP, SettingWord::kTransparency},
    WordControl{IDC_TRANSPARENCY_IGNORE, SettingWord::kTransparency},
    WordControl{IDC_TRANSPARENCY_ALPHA, SettingWord::kTransparency},
    WordControl{IDC_TRANSPARENCY_COMPOSITE, SettingWord::kTransparency},
    WordControl{IDC_BACKGROUND_CHOOSE, SettingWord::kBackground},
    WordControl{IDC_BACKGROUND_SWATCH, SettingWord::kBackground},
    WordControl{IDC_BACKGROUND_TEXT, SettingWord::kBackground},
    WordControl{IDC_COLOR_SPACE_GROUP, SettingWord::kColorSpace},
    WordControl{IDC_COLOR_SPACE_HEADER, SettingWord::kColorSpace},
    WordControl{IDC_COLOR_SPACE_NOTE, SettingWord::kColorSpace},
    WordControl{IDC_INFO_ITXT, SettingWord::kTextForm},
    WordControl{IDC_INFO_AFTER_IMAGE_DATA, SettingWord::kTextForm},
    WordControl{IDC_INFO_ENCODING, SettingWord::kTextForm},
    WordControl{IDC_COLOR_CONVERT_LABEL, SettingWord::kColorConvert},
    WordControl{IDC_COLOR_CONVERT, SettingWord::kColorConvert},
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

int TransparencyButtonOf(TransparencyMode mode) {
  for (const TransparencyButton& button : kTransparencyButtons) {
    if (button.mode == mode) return button.id;
  }
  return IDC_TRANSPARENCY_IGNORE;
}

TransparencyMode CheckedTransparency(HWND dialog, TransparencyMode fallback) {
  for (const TransparencyButton& button : kTransparencyButtons) {
    if (IsChecked(dialog, button.id)) return button.mode;
  }
  return fallback;
}

// The swatch is repainted in the new colour (WM_CTLCOLORSTATIC), its text names the parts.
void ShowBackground(HWND dialog, std::uint32_t colour) {
  SetDlgItemTextA(dialog, IDC_BACKGROUND_TEXT, FormatColour(colour).data());
  InvalidateRect(GetDlgItem(dialog, IDC_BACKGROUND_SWATCH), nullptr, TRUE);
}

// Fills the drop-down list `id` with `texts` and selects the entry at `selected`.
void ShowList(HWND dialog, int id, std::span<const UINT> texts, std::uint32_t selected) {
  for (UINT text : texts) {
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Text(text).chars));
  }
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, selected, 0);
}

// The value of the entry selected in the drop-down list `id` of `count` entries; `fallback`
// when none is.
template <typename Value>
Value ChosenEntry(HWND dialog, int id, std::size_t count, Value fallback) {
  const LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<std::size_t>(index) >= count) return fallback;
  return static_cast<Value>(index);
}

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
  CheckRadioButton(dialog, IDC_TRANSPARENCY_IGNORE, IDC_TRANSPARENCY_COMPOSITE,
                   TransparencyButtonOf(choices.transparency));
  ShowBackground(dialog, choices.background);
  ShowList(dialog, IDC_INFO_ENCODING, kEncodingTexts, static_cast<std::uint32_t>(choices.textEncoding));
  ShowList(dialog, IDC_COLOR_CONVERT, kConversionTexts, static_cast<std::uint32_t>(choices.colourConversion));
}

// The controls of the words a record lacks stay visible, showing the defaults of those words
// (what an older plug-in does), but cannot be changed.
void DisableControlsOfMissingWords(HWND dialog, RecordLayout layout) {
  for (const WordControl& control : kLaterWordControls) {
    if (!HasWord(layout, control.word)) EnableWindow(GetDlgItem(dialog, control.id), FALSE);
  }
}

// A control that only matters while another is set stays visible but disabled otherwise; its
// check mark is kept and stored as it stands.
void UpdateDependentControls(HWND dialog, RecordLayout layout) {
  EnableWindow(GetDlgItem(dialog, IDC_CRC_EXCEPT_PREVIEWS), IsChecked(dialog, IDC_CRC_VERIFY));
  const bool selective = IsChecked(dialog, IDC_INFO_SELECTED);
  for (int id : kSelectableInfo) EnableWindow(GetDlgItem(dialog, id), selective);
  EnableWindow(GetDlgItem(dialog, IDC_BACKGROUND_CHOOSE),
               HasWord(layout, SettingWord::kBackground) && IsChecked(dialog, IDC_TRANSPARENCY_COMPOSITE));
}

// The system's colour chooser, starting at the swatch's colour; a cancelled chooser keeps it.
void ChooseBackground(HWND dialog, DialogSession& session) {
  CHOOSECOLORW chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = dialog;
  chooser.rgbResult = session.background;
  chooser.lpCustColors = session.customColours.data();
  // Fully open: the red, green and blue boxes let the keyboard give any colour exactly.
  chooser.Flags = CC_RGBINIT | CC_FULLOPEN;
  if (ChooseColorW(&chooser) == FALSE) return;
  session.background = chooser.rgbResult & kBackgroundColourBits;
  ShowBackground(dialog, session.background);
}

// The brush the swatch is painted with: the stock DC brush in the chosen colour, so that there
// is no brush of our own to free.
INT_PTR PaintSwatch(HDC context, std::uint32_t colour) {
  SetDCBrushColor(context, colour);
  return reinterpret_cast<INT_PTR>(GetStockObject(DC_BRUSH));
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

// OK: the session's words take the choices and true is returned, unless the size box is refused.
bool AcceptChoices(HWND dialog, DialogSession& session) {
  DialogChoices chosen = session.shown;
  for (const CheckBoxField& box : kCheckBoxes) chosen.*box.field = IsChecked(dialog, box.id);
  chosen.preview = CheckedPreviewChoice(dialog, session.shown.preview);
  chosen.reportEverything = IsChecked(dialog, IDC_INFO_EVERYTHING);
  chosen.transparency = CheckedTransparency(dialog, session.shown.transparency);
  chosen.textEncoding = ChosenEntry(dialog, IDC_INFO_ENCODING, kEncodingTexts.size(), session.shown.textEncoding);
  chosen.colourConversion =
      ChosenEntry(dialog, IDC_COLOR_CONVERT, kConversionTexts.size(), session.shown.colourConversion);
  chosen.background = session.background;
  if (!ReadPreviewScale(dialog, session.shown.previewScale, &chosen.previewScale)) {
    RefusePreviewScale(dialog);
    return false;
  }
  ApplyChoices(session.shown, chosen, session.words);
  return true;
}

// False only before WM_INITDIALOG, when no control has been painted yet.
bool HasSession(HWND dialog) { return GetWindowLongPtrA(dialog, DWLP_USER) != 0; }

DialogSession& SessionOf(HWND dialog) {
  return *reinterpret_cast<DialogSession*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void StartSession(HWND dialog, DialogSession& session) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&session));
  ShowChoices(dialog, session.shown);
  DisableControlsOfMissingWords(dialog, session.layout);
  UpdateDependentControls(dialog, session.layout);
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      StartSession(dialog, *reinterpret_cast<DialogSession*>(lParam));
      return TRUE;  // focus on the first tab stop
    case WM_CTLCOLORSTATIC:
      // Returned as it is, not through DWLP_MSGRESULT: the colour messages are the exception.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_BACKGROUND_SWATCH) && HasSession(dialog)) {
        return PaintSwatch(reinterpret_cast<HDC>(wParam), SessionOf(dialog).background);
      }
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (AcceptChoices(dialog, SessionOf(dialog))) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:  // also Esc and closing the window
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_BACKGROUND_CHOOSE:
          if (HIWORD(wParam) == BN_CLICKED) ChooseBackground(dialog, SessionOf(dialog));
          return TRUE;
        default:
          if (HIWORD(wParam) == BN_CLICKED) UpdateDependentControls(dialog, SessionOf(dialog).layout);
          return FALSE;
      }
    default:
      return FALSE;
  }
}

DialogSession SessionFor(const void* record, RecordLayout layout) {
  DialogSession session{layout, ReadRecord(record, layout), {}, 0, {}};
  session.shown = ChoicesFromSettings(session.words);
  session.background = session.shown.background;
  session.customColours.fill(RGB(255, 255, 255));
  return session;
}

}  // namespace
}  // namespace tavik::dialog

// Shows the settings dialog, owned by `parent` (which may be null), over the settings words at
// `record`. Returns 1 when the user pressed OK and the record took the choices, 0 for Cancel, Esc
// or closing the window (the record untouched). The record is the first `recordSize` / 4 words
// of the settings table, from the classic eight (`recordSize` 32) to all of them
// (kSettingsRecordSize), whatever its pointer's type: not a byte past them is read or written.
// Another size or a null record returns 0 and shows nothing.
extern "C" std::int32_t __attribute__((stdcall)) SetTavik_Dialog_Show(
    tavik::platform::WindowHandle parent, std::int32_t recordSize, tavik::PluginSettings* record) {
  using namespace tavik::dialog;
  const std::optional<RecordLayout> layout = RecordLayoutOfSize(recordSize);
  if (!layout.has_value() || record == nullptr) return 0;
  DialogSession session = SessionFor(record, *layout);
  const INT_PTR pressed =
      DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_SETTINGS), static_cast<HWND>(parent), SettingsDialogProc,
                      reinterpret_cast<LPARAM>(&session));
  if (pressed != IDOK) return 0;
  WriteRecord(session.words, *layout, record);
  return 1;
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
