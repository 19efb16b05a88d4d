// The trash folders' paths in SQL, for the trash moves and the catalogue's index of them.
#pragma once

// Rows whose path lies in a trash folder. A partial index holds exactly these rows, so the
// refresh finds the live ones among them (left there by older versions or outside moves) without
// reading the table; its query must name the same condition, and "+trash_original_path IS NULL"
// so that the filename index, which leads with that column, is not walked instead.
#define LK_IN_TRASH_FOLDER "(path LIKE '%/Trash/files/%' OR path LIKE '%/.Trash%/files/%')"
