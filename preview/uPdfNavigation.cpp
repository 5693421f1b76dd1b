/*
 * Steps the zoom through the fixed level table or clamps it to the ends, and works out which page
 * moves a position allows; nothing here keeps state.
 */
#include "preview/uPdfNavigation.h"

#include <algorithm>

int ClampPdfZoom(int AZoom) { return std::clamp(AZoom, PdfMinZoom, PdfMaxZoom); }

int PdfZoomIn(int AZoom)
{
    for (const int z : PdfZoomLevels)
        if (z > AZoom)
            return z;
    return PdfMaxZoom;
}

int PdfZoomOut(int AZoom)
{
    // Searches from the top down, so 110 gives 100 and 100 gives 75.
    for (auto it = PdfZoomLevels.rbegin(); it != PdfZoomLevels.rend(); ++it)
        if (*it < AZoom)
            return *it;
    return PdfMinZoom;
}

TPdfNavigate PdfNavigateState(int APage, int ACount)
{
    TPdfNavigate n;
    n.First = APage != 1;
    n.Prev = APage > 1;
    n.Next = ACount > APage;
    n.Last = APage != ACount;
    n.Page = APage;
    n.Count = ACount;
    return n;
}

int PdfPageIndexOf(int APageNumber) { return APageNumber <= 0 ? 0 : APageNumber - 1; }
