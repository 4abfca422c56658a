// The drive tables: a small store of header and row cells printed as aligned text columns, and
// the human-readable size text.
#pragma once

#include <string>

#include "vtrl_types.h"

constexpr int kTableColumns = 7;
constexpr int kTableRows = 32;
constexpr int kTableCellSize = 50;  // a cell holds at most 49 characters

extern char headerElements[kTableColumns][kTableCellSize];
extern char dataElements[kTableRows][kTableColumns][kTableCellSize];
extern int currentRows;

// Texts longer than a cell are cut to fit; counts above kTableColumns are cut to it.
void addTableheader(int headerCount, ...);
// A row beyond kTableRows is not stored.
void addTableRow(int dataCount, ...);
void clearTable();
// Prints the header and the first rows rows; returns the number of rows printed.
int displayTable(int columns, int rows);

// "Unknown" when either is 0; "N bytes" up to 1000; else the decimal size with three digits after
// the point and its unit ("256.060 GB").
std::string convertBytes(u64 size, u16 blockSize);
void removeSpaces(char *text);
