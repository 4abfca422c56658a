/*
 * Keeps one table at a time in fixed global arrays of cells, prints it as aligned text columns,
 * and also formats drive sizes and strips spaces from text. addTableheader and addTableRow copy
 * their variadic texts into the cells, cutting each to 49 characters. displayTable then measures
 * every shown column and pads each cell to that width plus five spaces. Rows pile up across calls,
 * so clearTable has to run before a new table is built; otherwise the old rows and header cells
 * stay and count toward the 32-row limit.
 */
#include "table.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "dialogue.h"

char headerElements[kTableColumns][kTableCellSize];
char dataElements[kTableRows][kTableColumns][kTableCellSize];
// Rows stored so far; only clearTable sets it back to zero.
int currentRows = 0;

namespace {

void setCell(char *cell, const char *text)
{
    // strnlen stops at 49, so the copy and its terminator always fit the cell; a null text leaves
    // an empty cell.
    size_t n = text ? strnlen(text, kTableCellSize - 1) : 0;
    if (n) memcpy(cell, text, n);
    cell[n] = '\0';
}

void printPadded(const char *text, size_t width)
{
    const size_t length = strlen(text);
    fputs(text, wxOut());
    // Pads to the column's width plus five, giving the same five-space gap the dash line leaves
    // after each column.
    for (size_t i = length; i < width + 5; ++i) fputc(' ', wxOut());
}

}  // namespace

void addTableheader(int headerCount, ...)
{
    va_list args;
    va_start(args, headerCount);
    for (int i = 0; i < headerCount; ++i) {
        const char *text = va_arg(args, const char *);
        // Extra arguments are still fetched so the list is walked in order, but only the first
        // seven are stored; header cells past headerCount keep what they held.
        if (i < kTableColumns) setCell(headerElements[i], text);
    }
    va_end(args);
}

void addTableRow(int dataCount, ...)
{
    // A full table drops the row before the argument list is touched.
    if (currentRows >= kTableRows) return;
    va_list args;
    va_start(args, dataCount);
    for (int i = 0; i < dataCount; ++i) {
        const char *text = va_arg(args, const char *);
        if (i < kTableColumns) setCell(dataElements[currentRows][i], text);
    }
    va_end(args);
    // The row counts even when fewer texts than columns were given; its other cells keep what was
    // there before.
    ++currentRows;
}

void clearTable()
{
    memset(headerElements, 0, sizeof headerElements);
    memset(dataElements, 0, sizeof dataElements);
    currentRows = 0;
}

int displayTable(int columns, int rows)
{
    columns = std::clamp(columns, 0, kTableColumns);
    rows = std::clamp(rows, 0, currentRows);
    size_t width[kTableColumns] = {};
    for (int c = 0; c < columns; ++c) {
        width[c] = strlen(headerElements[c]);
        // A column is as wide as its longest cell among the header and the rows shown: a header
        // "Serial" over a 12-character row makes it 12 wide, so each cell takes 17 characters.
        for (int r = 0; r < rows; ++r) width[c] = std::max(width[c], strlen(dataElements[r][c]));
    }
    fputc('\n', wxOut());
    for (int c = 0; c < columns; ++c) printPadded(headerElements[c], width[c]);
    fputc('\n', wxOut());
    for (int c = 0; c < columns; ++c) {
        for (size_t i = 0; i < width[c]; ++i) fputc('-', wxOut());
        fputs("     ", wxOut());
    }
    fputc('\n', wxOut());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) printPadded(dataElements[r][c], width[c]);
        fputc('\n', wxOut());
    }
    fflush(wxOut());
    return rows;
}

std::string convertBytes(u64 size, u16 blockSize)
{
    // blockSize is only tested for zero; it plays no part in the figure.
    if (size == 0 || blockSize == 0) return "Unknown";
    if (size <= 1000) return std::to_string(size) + " bytes";
    // The largest u64 needs six divisions and reaches EB, so the index stays inside the array.
    static const char *const kUnits[] = {"", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    u64 quotient = size, remainder = 0;
    int divisions = 0;
    // Each pass drops three decimal digits and keeps the last three dropped as the fraction, so
    // the result is cut, not rounded. For example, 256,060,514,304 becomes 256,060,514, then
    // 256,060, then 256 with remainder 060 after three passes, printed "256.060 GB"; 1001 gives
    // "1.001 KB".
    do {
        remainder = quotient % 1000;
        quotient /= 1000;
        ++divisions;
    } while (quotient >= 1000);
    char text[48];
    snprintf(text, sizeof text, "%llu.%03llu %s", static_cast<unsigned long long>(quotient),
             static_cast<unsigned long long>(remainder), kUnits[divisions]);
    return text;
}

void removeSpaces(char *text)
{
    if (!text) return;
    // Compacts in place: out never passes in, so no character is overwritten before it has been
    // read.
    char *out = text;
    for (const char *in = text; *in; ++in)
        if (*in != ' ') *out++ = *in;
    *out = '\0';
}
