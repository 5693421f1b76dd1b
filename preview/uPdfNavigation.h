// The PDF preview's zoom steps and page-navigation states, apart from the
// viewer so they can be checked alone.
#pragma once

#include <array>

// Zoom levels in percent, in order.
constexpr std::array<int, 15> PdfZoomLevels = {10, 20, 30, 40, 50, 60, 75, 100, 125, 150, 200, 300, 400, 600, 800};
constexpr int PdfMinZoom = 10;
constexpr int PdfMaxZoom = 800;

int ClampPdfZoom(int AZoom);
// The first level above AZoom (800 stays 800); the last below it (10 stays 10).
int PdfZoomIn(int AZoom);
int PdfZoomOut(int AZoom);

// What the navigation buttons may do on page APage (from 1) of ACount.
struct TPdfNavigate {
    bool First = false, Prev = false, Next = false, Last = false;
    int Page = 0, Count = 0;
    bool operator==(const TPdfNavigate&) const = default;
};
TPdfNavigate PdfNavigateState(int APage, int ACount);
// The page index (from 0) GoPage goes to for a page number (from 1).
int PdfPageIndexOf(int APageNumber);
