// The program's dialog over the Linux dialog layer, driven as a user drives it: buttons, keys,
// focus, and what the status line shows, with the simulated board behind it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "app/Fx2App.h"
#include "app/Fx2Dlg.h"
#include "app/resource.h"
#include "platform/linux/dialog_resources.h"
#include "platform/linux/testing/dialog_testing.h"
#include "sim/SimulatedSystem.h"
#include "tests/dialog/DialogDriver.h"

namespace {

using fx2::testing::ButtonWithText;
using fx2::testing::kLeftOpen;
using fx2::testing::RunModal;
using fx2::testing::StatusEdit;

// The byte count is fixed at 32 MiB (32 * 1024 * 1024), while the time varies from run to run, so
// the pattern checks its form alone: a decimal point and exactly four decimals.
const std::regex kImageDone(R"(Receive 33554432 bytes in \d+\.\d{4} seconds)");

// Gives each test a fresh simulated system and a dialog that is not yet open. The helpers read and
// write the status line through the dialog layer, while the scripts press keys and buttons through
// Qt, so both sides of the layer are exercised.
class DialogTest : public ::testing::Test {
protected:
    // TearDown runs while m_dlg and m_system still exist, so handles must be closed by the time
    // the test body ends. Closing them in a destructor of either member would come too late for
    // this check.
    void TearDown() override { EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U); }

    // The status line's text, read through the dialog layer.
    std::string Status() {
        // A missing control yields a marker text rather than a null dereference, so the caller's
        // comparison fails with a readable message.
        CWnd* status = m_dlg.GetDlgItem(IDC_STATUS);
        if (status == nullptr) {
            return "<no status control>";
        }
        // Holds 255 characters and the terminator, so the test with a 300-character text compares
        // the Qt widget's text instead.
        char text[256];
        status->GetWindowText(text, sizeof(text));
        return text;
    }
    // Needs the status control to exist, so call it from a script while the dialog is open.
    void ClearStatus() { m_dlg.GetDlgItem(IDC_STATUS)->SetWindowText(""); }

    // Declared before m_dlg, so the simulated system is built first and destroyed last.
    fx2::sim::SimulatedSystem m_system;
    CFx2Dlg m_dlg;
};

TEST_F(DialogTest, EachButtonRunsItsTestAndExitEndsWithCancel) {
    const INT_PTR result = RunModal(m_dlg, [this](QDialog& dialog) {
        struct Case {
            const char* button;
            std::regex status;
        };
        // The order matters: the receive case depends on the transmit case before it. The serial
        // number is compiled as a pattern, so metacharacters in it would not be taken literally.
        const Case cases[] = {
            {"Transmite to Serial", std::regex("Successful transmite!")},
            {"Receive from Serial", std::regex("Successful receive!")},  // reads back what was sent
            {"Get serial number", std::regex(fx2::sim::DefaultBoardInfo().serial)},
            {"Receive Image", kImageDone},
        };
        for (const Case& c : cases) {
            QPushButton* button = ButtonWithText(dialog, c.button);
            // A failed assertion leaves the script, not the test. RunModal then ends the dialog
            // with kLeftOpen, and the result check below fails as well.
            ASSERT_NE(button, nullptr) << c.button;
            // Without this, a button that did nothing could pass on a message left by an earlier
            // step.
            ClearStatus();
            // The status is read right after the click, so the button's work has to finish before
            // mouseClick returns.
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(std::regex_match(Status(), c.status)) << c.button << " -> " << Status();
            EXPECT_TRUE(dialog.isVisible()) << c.button;
        }
        QTest::mouseClick(ButtonWithText(dialog, "Exit"), Qt::LeftButton);
    });
    // The driver would have returned kLeftOpen (-2), so IDCANCEL shows that the Exit button itself
    // ended the dialog.
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, EnterOnTheStatusLineOrTheDefaultButtonRunsTheImageTest) {
    RunModal(m_dlg, [this](QDialog& dialog) {
        // The focus rests on "Receive Image" when the dialog opens.
        EXPECT_EQ(QApplication::focusWidget(), ButtonWithText(dialog, "Receive Image"));
        // The casts give both entries the one type an initializer list needs. The edit control has
        // no action of its own for Enter, so there the key must reach the default button.
        for (QWidget* target : {static_cast<QWidget*>(StatusEdit(dialog)),
                                static_cast<QWidget*>(ButtonWithText(dialog, "Receive Image"))}) {
            target->setFocus(Qt::TabFocusReason);
            // Both passes expect the same message, so the first one's text must be gone before the
            // second key press.
            ClearStatus();
            QTest::keyClick(target, Qt::Key_Return);
            EXPECT_TRUE(std::regex_match(Status(), kImageDone)) << Status();
            EXPECT_TRUE(dialog.isVisible());
        }
    });
}

TEST_F(DialogTest, EnterOnAnotherButtonPressesThatButton) {
    const INT_PTR result = RunModal(m_dlg, [this](QDialog& dialog) {
        QPushButton* serial = ButtonWithText(dialog, "Get serial number");
        serial->setFocus(Qt::TabFocusReason);
        QTest::keyClick(serial, Qt::Key_Return);
        // Had Enter gone to the default button, the status would hold the image message instead of
        // the serial number.
        EXPECT_EQ(Status(), fx2::sim::DefaultBoardInfo().serial);

        QPushButton* exitButton = ButtonWithText(dialog, "Exit");
        exitButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(exitButton, Qt::Key_Return);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, EscapeEndsWithCancelAndRunsNoTest) {
    const INT_PTR result = RunModal(m_dlg, [this](QDialog& dialog) {
        QTest::keyClick(StatusEdit(dialog), Qt::Key_Escape);
        // The script still runs inside DoModal here, so the controls must outlive the end request.
        // If the control were gone, Status() would return its marker and this would fail.
        EXPECT_EQ(Status(), "");
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, CloseRequestEndsWithCancel) {
    // The window has no close box, but a close request can still arrive from outside, and it must
    // give the same result as Exit.
    EXPECT_EQ(RunModal(m_dlg, [](QDialog& dialog) { dialog.close(); }), IDCANCEL);
}

TEST_F(DialogTest, F1ReachesTheApplicationsHelpAndRunsNoTest) {
    RunModal(m_dlg, [this](QDialog& dialog) {
        // The count is compared with its value at the start, so help requests made by earlier
        // tests do not matter.
        const unsigned before = fx2::dialogs::testing::HelpRequestCount();
        QTest::keyClick(ButtonWithText(dialog, "Receive Image"), Qt::Key_F1);
        EXPECT_EQ(fx2::dialogs::testing::HelpRequestCount(), before + 1);
        // With a modifier held F1 is not the help key.
        QTest::keyClick(ButtonWithText(dialog, "Receive Image"), Qt::Key_F1, Qt::ShiftModifier);
        EXPECT_EQ(fx2::dialogs::testing::HelpRequestCount(), before + 1);
        EXPECT_EQ(Status(), "");
        EXPECT_TRUE(dialog.isVisible());
    });
}

TEST_F(DialogTest, TabOrderFollowsTheTemplate) {
    RunModal(m_dlg, [](QDialog& dialog) {
        // Seven entries for six tab presses: the sixth press must wrap from the last button to the
        // first. The order is not the one on screen, since the status line sits above the buttons
        // but comes third.
        const std::vector<QWidget*> expected = {
            ButtonWithText(dialog, "Receive Image"),       ButtonWithText(dialog, "Exit"),
            StatusEdit(dialog),                            ButtonWithText(dialog, "Receive from Serial"),
            ButtonWithText(dialog, "Transmite to Serial"), ButtonWithText(dialog, "Get serial number"),
            ButtonWithText(dialog, "Receive Image"),  // and round again
        };
        EXPECT_EQ(QApplication::focusWidget(), expected[0]);
        for (std::size_t i = 1; i < expected.size(); ++i) {
            // The key goes to whichever widget has the focus now, as a real key press would, so
            // after a wrong step the walk goes on from where the focus really is.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), expected[i]) << "after " << i << " tabs";
        }
    });
}

TEST_F(DialogTest, StatusLineIsReadOnlyEmptyAtOpenAndKeepsLongText) {
    RunModal(m_dlg, [this](QDialog& dialog) {
        QLineEdit* edit = StatusEdit(dialog);
        EXPECT_EQ(edit->text(), "");
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_TRUE(edit->hasFrame());
        edit->setFocus(Qt::TabFocusReason);
        // The edit control has the focus, so the read-only state is what must keep these keys out.
        QTest::keyClicks(edit, "typed");
        EXPECT_EQ(Status(), "");

        const std::string longText(300, 'x');
        // Read-only stops the user, not the program: SetWindowText must still work, and with more
        // text than Status() could return.
        m_dlg.GetDlgItem(IDC_STATUS)->SetWindowText(longText.c_str());
        EXPECT_EQ(edit->text().toStdString(), longText);  // scrolls, not cut
    });
}

TEST_F(DialogTest, WindowHasTheCaptionTheIconsAndNoCloseBox) {
    RunModal(m_dlg, [this](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Quarnel (IO Control Interface)");
        const Qt::WindowFlags flags = dialog.windowFlags();
        // With this hint Qt takes the title bar parts from the flags given instead of adding its
        // defaults, so the missing close and system menu flags count.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));

        HICON hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
        ASSERT_NE(hIcon, nullptr);
        // One handle serves as both the big (TRUE) and the small (FALSE) icon. Comparing handles
        // also requires that loading the same resource again returns the same handle.
        EXPECT_EQ(m_dlg.GetIcon(TRUE), hIcon);
        EXPECT_EQ(m_dlg.GetIcon(FALSE), hIcon);
        EXPECT_FALSE(dialog.windowIcon().isNull());
        EXPECT_EQ(reinterpret_cast<HICON>(m_dlg.SendMessage(WM_QUERYDRAGICON)), hIcon);
    });
}

// Dialog units become pixels through the font: x * average char width / 4, y * height / 8,
// edges rounded to the nearest pixel.
TEST_F(DialogTest, ControlsSitAtTheirTemplateRectanglesInPixels) {
    RunModal(m_dlg, [](QDialog& dialog) {
        const QFontMetrics metrics(dialog.font());
        // Integer form of the average width of 52 letters, rounded: an advance of 300 gives 300 /
        // 26 = 11, then (11 + 1) / 2 = 6.
        const int baseX =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        const int baseY = metrics.height();
        // Liberation Sans at 11 px (8 pt at 96 dpi): 6 x 12, a 323 x 210 pixel dialog.
        EXPECT_EQ(baseX, 6);
        EXPECT_EQ(baseY, 12);
        // Halves round away from zero: the dialog's 215 units give 215 * 6 / 4 = 322.5, so 323
        // pixels.
        auto px = [](int units, int base, int divisor) {
            return static_cast<int>(std::lround(units * static_cast<double>(base) / divisor));
        };
        // Width and height are differences of rounded edges, not rounded sizes. For "Receive
        // Image" the left edge is 16 * 6 / 4 = 24 and the right edge 81 * 6 / 4 = 121.5, so 122,
        // which makes it 98 pixels wide.
        auto pixels = [&](int x, int y, int cx, int cy) {
            const int left = px(x, baseX, 4);
            const int top = px(y, baseY, 8);
            return QRect(left, top, px(x + cx, baseX, 4) - left, px(y + cy, baseY, 8) - top);
        };
        EXPECT_EQ(dialog.size(), pixels(0, 0, 215, 140).size());
        struct Control {
            QWidget* widget;
            int x, y, cx, cy;
        };
        const Control controls[] = {
            {ButtonWithText(dialog, "Receive Image"), 16, 49, 65, 16},
            {ButtonWithText(dialog, "Exit"), 168, 49, 29, 16},
            {StatusEdit(dialog), 14, 20, 185, 15},
            {ButtonWithText(dialog, "Receive from Serial"), 16, 106, 76, 16},
            {ButtonWithText(dialog, "Transmite to Serial"), 16, 81, 76, 16},
            {ButtonWithText(dialog, "Get serial number"), 122, 81, 76, 16},
        };
        for (const Control& c : controls) {
            ASSERT_NE(c.widget, nullptr);
            EXPECT_EQ(c.widget->geometry(), pixels(c.x, c.y, c.cx, c.cy)) << c.x << "," << c.y;
        }
    });
}

TEST_F(DialogTest, RedrawWithUpdateNowPaintsBeforeReturning) {
    RunModal(m_dlg, [this](QDialog& dialog) {
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint ? 1 : 0;
                // Returning false lets the event go on to the edit control, so counting does not
                // suppress the painting.
                return false;
            }
        } counter;
        StatusEdit(dialog)->installEventFilter(&counter);
        // Handles paints still pending from the opening of the dialog, so that after the reset
        // below the count belongs to RedrawWindow.
        QApplication::processEvents();
        counter.paints = 0;
        m_dlg.GetDlgItem(IDC_STATUS)->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW);
        // No events are processed in between, so a paint that was merely queued would leave the
        // count at 0.
        EXPECT_GE(counter.paints, 1);
        StatusEdit(dialog)->removeEventFilter(&counter);
    });
}

// Minimised, the dialog paints its icon centred in the client area.
TEST_F(DialogTest, IconicPaintDrawsTheIconCentred) {
    RunModal(m_dlg, [](QDialog& dialog) {
        dialog.setWindowState(Qt::WindowMinimized);
        QImage painted(dialog.size(), QImage::Format_ARGB32);
        painted.fill(Qt::black);
        // DrawWindowBackground without DrawChildren leaves the controls out of the image, so what
        // stands out from the background is what the dialog itself painted.
        dialog.render(&painted, QPoint(), QRegion(), QWidget::DrawWindowBackground);

        const fx2::dialogs::IconResource* resource = fx2::dialogs::FindIconResource(IDR_MAINFRAME);
        ASSERT_NE(resource, nullptr);
        QByteArray bytes(reinterpret_cast<const char*>(resource->bytes.data()),
                         static_cast<qsizetype>(resource->bytes.size()));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "ico");
        QImage icon32;
        // Stops at the first image 32 pixels wide. If there is none, icon32 stays null and the
        // assertion below reports it.
        for (int i = 0; i < reader.imageCount() && icon32.isNull(); ++i) {
            reader.jumpToImage(i);
            const QImage image = reader.read();
            if (image.width() == 32) {
                icon32 = image;
            }
        }
        ASSERT_FALSE(icon32.isNull());

        // The icon's opaque pixels, placed at the centre, are what differs from the background.
        const int x = (dialog.width() - 32 + 1) / 2;
        const int y = (dialog.height() - 32 + 1) / 2;
        // The corner pixel stands for the background, which holds as long as the centred icon does
        // not reach the corner.
        const QRgb background = painted.pixel(0, 0);
        // These grow into bounding boxes: an empty QRect united with a pixel is that pixel, and
        // later pixels extend it.
        QRect drawn, iconAll, iconOpaque;
        for (int py = 0; py < painted.height(); ++py) {
            for (int pxl = 0; pxl < painted.width(); ++pxl) {
                if (painted.pixel(pxl, py) != background) {
                    drawn |= QRect(pxl, py, 1, 1);
                }
            }
        }
        for (int py = 0; py < 32; ++py) {
            for (int pxl = 0; pxl < 32; ++pxl) {
                // Partly transparent pixels may or may not change the background visibly, so two
                // boxes are kept: the opaque pixels must show, and nothing may show beyond those
                // with some alpha.
                const int alpha = qAlpha(icon32.pixel(pxl, py));
                if (alpha > 0) {
                    iconAll |= QRect(x + pxl, y + py, 1, 1);
                }
                if (alpha == 255) {
                    iconOpaque |= QRect(x + pxl, y + py, 1, 1);
                }
            }
        }
        ASSERT_FALSE(iconOpaque.isEmpty());
        EXPECT_TRUE(drawn.contains(iconOpaque)) << "icon not drawn at " << x << "," << y;
        EXPECT_TRUE(iconAll.contains(drawn)) << "painted outside the icon at " << x << "," << y;
        dialog.setWindowState(Qt::WindowNoState);
    });
}

TEST_F(DialogTest, ApplicationRunsTheDialogModallyAndEndsWhenItCloses) {
    // InitInstance opens a dialog of its own, so RunModal and the fixture's m_dlg cannot be used,
    // and this timer plays the driver's part.
    QTimer closer;
    closer.setSingleShot(true);
    bool sawDialog = false;
    QObject::connect(&closer, &QTimer::timeout, [&sawDialog] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The main window pointer has to be set before the modal loop starts, because it is read
        // from inside that loop.
        CWnd* mainWnd = AfxGetApp()->m_pMainWnd;
        ASSERT_NE(mainWnd, nullptr);
        char caption[64];
        mainWnd->GetWindowText(caption, sizeof(caption));
        // Set last, so a failed assertion above leaves it false and the check after InitInstance
        // fails too.
        sawDialog = std::string(caption) == "Quarnel (IO Control Interface)";
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    closer.start(0);
    // In MFC, FALSE tells the framework to quit instead of starting the main message loop, which
    // suits a program whose whole life is one modal dialog.
    EXPECT_EQ(theApp.InitInstance(), FALSE);
    EXPECT_TRUE(sawDialog);
    EXPECT_STREQ(theApp.m_pszRegistryKey, "Local AppWizard-Generated Applications");
}

}  // namespace
