// Numbers of the self-extractor's dialogs and controls, shared by the resource script and the code.
#pragma once

// Main dialog
#define IDD_MAIN 101
#define IDC_DESTINATION 102
#define IDC_GO 103
#define IDC_ABOUT 104
#define IDC_OVERWRITE 105
#define IDC_FULL_PATHS 106
#define IDC_BROWSE 107
#define IDC_EXTRACT_TO_LABEL 112

// Extraction dialog
#define IDD_EXTRACTING 201
#define IDC_CURRENT_FILE 202
#define IDC_ITEM_BAR 203
#define IDC_TOTAL_BAR 204
#define IDC_TOTAL_LABEL 120
#define IDC_EXTRACTING_LABEL 121

// Script text dialog
#define IDD_TEXT 301
#define IDC_TEXT 302

// Password dialog
#define IDD_PASSWORD 401
#define IDC_PASSWORD 402
#define IDC_PASSWORD_LABEL 701
