#pragma once

#include <layers/Batch.h>

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TForm1;

namespace app {

/// Gives the window's file list a context menu (right click, the Menu key, Shift+F10) with
/// "Split this photograph", which is the split button's command, and "Split all N photographs".
void addSplitMenu(TForm1& form);

/// Splits every photograph of the window's list, as the split button splits one, several at
/// once. While it runs, a modal dialog shows the count done, the current file, the time left and
/// Cancel (no new photograph is started; those being split finish, each set whole). At the end
/// one box tells how many were split and lists each failed file with its error.
class BatchSplitDialog : public QDialog {
    Q_OBJECT
public:
    /// Starts at once; deletes itself when its report is closed.
    explicit BatchSplitDialog(TForm1& form);
    ~BatchSplitDialog() override;

    /// The report's text: the count line, then one line per failed file.
    static QString reportText(std::size_t split, std::size_t total, bool cancelled,
                              const std::vector<std::pair<std::string, std::string>>& failures);

public slots:
    void reject() override;  // Escape and the close button: the same as Cancel

private:
    void update();
    void showProgress(const layers::Batch::Progress& progress);
    void finish();

    TForm1& m_form;
    std::vector<std::string> m_names;
    QLabel* m_count;
    QLabel* m_current;
    QLabel* m_timeLeft;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer* m_timer;
    std::unique_ptr<layers::Batch> m_batch;  // last: its jobs end before the rest goes
};

}  // namespace app
