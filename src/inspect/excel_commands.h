// The page's workbook commands, added to the command table:
// get_excel_sheets (filePath) answers the sheet names in workbook order, or
// "Failed to open Excel file: {e}"; validate_excel_file (filePath) answers a
// ValidationResult, reporting every fault of the file inside it;
// preview_excel_data (filePath, sheetName, sheetIndex, hasHeaders,
// startRow, endRow, startColumn, endColumn, previewRows) answers a
// PreviewResult. All run as tasks; arguments are decoded in that order and
// the first bad one fails the command with the argument error.
#pragma once

#include "command/command_registry.h"
#include "model/inspect.h"

namespace dv::inspect {

// Opens the workbook and reads the first sheet's used range to count its
// rows; "File does not exist", "Failed to open Excel file: {e}", "No
// worksheets found in Excel file" or "Failed to read worksheet data" when
// it cannot.
ValidationResult validate_excel_file(const std::string& file_path);

void register_excel_commands(CommandRegistry& registry);

}  // namespace dv::inspect
