/*
 * The module's string table: every message ID and its text, in one list.
 * Included by the resource script (through windres's preprocessor) and by
 * the native string table, so each text exists in exactly one place.
 *
 * TSFL_MESSAGE(id, name, text)
 */
TSFL_MESSAGE(1, ERR_OPEN, "Cannot open file.")
TSFL_MESSAGE(2, ERR_READ, "Error reading from file.")
TSFL_MESSAGE(3, ERR_NOMEM, "Unable to allocate memory for image.")
TSFL_MESSAGE(4, ERR_HANDLE, "Invalid image handle.")
TSFL_MESSAGE(5, ERR_EOF, "Unexpected End of PCX File reached.")
TSFL_MESSAGE(6, ERR_PRINT, "Tessimar Internal Error: Tried to print PCX file from DLL.")
TSFL_MESSAGE(7, ERR_HEADER, "Invalid PCX header information.")
TSFL_MESSAGE(8, ERR_VERSION, "Unsupported PCX version in file.")
TSFL_MESSAGE(1000, IDS_FILTER, "Zsoft PCX/DCX~*.pcx;*.dcx~")
