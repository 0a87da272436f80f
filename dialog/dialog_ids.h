// Resource, control and string identifiers of the settings dialog library, shared by its
// resource files and its code. Plain #defines, because the resource compiler reads this file too.
#pragma once

#define IDD_SETTINGS 100

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDC_CRC_VERIFY 1001
#define IDC_CRC_EXCEPT_PREVIEWS 1002

// The five preview choices, consecutive and in the order of tavik::dialog::PreviewChoice.
#define IDC_PREVIEW_AUTOMATIC 1010
#define IDC_PREVIEW_FULL 1011
#define IDC_PREVIEW_HALF 1012
#define IDC_PREVIEW_QUARTER 1013
#define IDC_PREVIEW_EIGHTH 1014
#define IDC_PREVIEW_SCALE 1015

#define IDC_INFO_EVERYTHING 1020
#define IDC_INFO_SELECTED 1021
#define IDC_INFO_TEXT 1022
#define IDC_INFO_COMPRESSED_TEXT 1023
#define IDC_INFO_DENSITY 1024
#define IDC_INFO_OFFSETS 1025
#define IDC_INFO_ITXT 1026
#define IDC_INFO_AFTER_IMAGE_DATA 1027
#define IDC_INFO_ENCODING 1028

// The entries of the encoding list, in the order of tavik::TextEncoding's values.
#define IDS_ENCODING_AS_STORED 220
#define IDS_ENCODING_ANSI 221
#define IDS_ENCODING_UTF8 222

#define IDC_ROUTINES_SIMD 1030
#define IDC_ROUTINES_PAIRED 1031

// The transparency choices in the order the dialog lists them, then the background colour.
#define IDC_TRANSPARENCY_GROUP 1040
#define IDC_TRANSPARENCY_IGNORE 1041
#define IDC_TRANSPARENCY_ALPHA 1042
#define IDC_TRANSPARENCY_COMPOSITE 1043
#define IDC_BACKGROUND_CHOOSE 1044
#define IDC_BACKGROUND_SWATCH 1045
#define IDC_BACKGROUND_TEXT 1046

#define IDC_COLOR_SPACE_GROUP 1050
#define IDC_COLOR_SPACE_HEADER 1051
#define IDC_COLOR_SPACE_NOTE 1052
#define IDC_COLOR_CONVERT_LABEL 1053
#define IDC_COLOR_CONVERT 1054

// The entries of the colour conversion list, in the order of tavik::ColorConvertMode's values.
#define IDS_CONVERT_NONE 230
#define IDS_CONVERT_SRGB 231
#define IDS_CONVERT_DISPLAY 232

// The string tables.
#define IDS_PREVIEW_SCALE_CAPTION 200
#define IDS_PREVIEW_SCALE_REFUSED 201
#define IDS_ABOUT_CAPTION 210
#define IDS_ABOUT_LICENCES 211
