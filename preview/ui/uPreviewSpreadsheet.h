// The spreadsheet frame: a found workbook one sheet at a time as a safe
// HTML page with a tab per sheet below it (the active sheet first), its
// pictures served from memory; an encrypted workbook shows the password
// panel, and the password entered last is tried first on every later one.
// The list thumbnail is the page of the active sheet, or of the first
// sheet with more than a few characters of page.
#pragma once

#include <QString>

#include <memory>

#include "preview/uSpreadsheet.h"
#include "preview/ui/uPreviewFrame.h"

class QLabel;
class QPushButton;
class QTabBar;
class TPreviewByteSource;
class TSafeHtmlView;

// The password last entered for a workbook, for the program's run.
extern QString SpreadsheetPassword;

// The page of a sheet laid out at 2 x AWidth + 12 pixels and drawn from 7
// pixels below its top onto (2 x AWidth) x (2 x AHeight), its left 12
// pixels dropped. Any thread.
QImage RenderSheetThumbnail(const TSheet& ASheet, const std::string& AHtml, int AWidth, int AHeight,
                            const QColor& ABackground);

class TfrPreviewSpreadsheet : public TPreviewKindFrame {
public:
    explicit TfrPreviewSpreadsheet(TfrPreview_main* ADispatcher);
    ~TfrPreviewSpreadsheet() override;

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;

    bool IsPasswordShown() const;
    bool IsWorkbookClear() const { return !FWorkbook; }
    // Shows sheet AIndex (0-based) of the workbook on show.
    void ShowSheet(int AIndex);
    // Asks for the password and loads the workbook again with it.
    void btnPasswordClick();
    // Loads the workbook on show again with APassword (tests; the dialog's
    // OK does the same after storing it in SpreadsheetPassword).
    void TryPassword(const QString& APassword);

    QWidget* pnDocument = nullptr;
    TSafeHtmlView* hvMain = nullptr;
    QTabBar* tsMain = nullptr;
    QWidget* pnPassword = nullptr;
    QLabel* lblPassword = nullptr;
    QLabel* imgPassword = nullptr;
    QPushButton* btnPassword = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    struct TLoaded;
    bool ShowLoaded(const std::shared_ptr<TLoaded>& ALoaded);
    void ShowPasswordPanel(bool AWrong);
    void tsMainClick(int AIndex);

    std::shared_ptr<TWorkbook> FWorkbook;
    std::shared_ptr<TPreviewByteSource> FSource;
    std::string FFileName;
    bool FFilling = false;
};
