// What every Qt window shares: the dark palette as a style sheet, the fonts
// (Segoe UI where it exists, DejaVu Sans otherwise, colour emoji for the
// pictures), message boxes that tests can take over, and workers that hand
// their result to the UI thread.
#pragma once

#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::qt {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string u8(const QString& text) { return text.toStdString(); }

// Whether a window can be shown at all: a display (X11 or Wayland) or a
// platform chosen by QT_QPA_PLATFORM. Without one Qt would abort.
bool display_available();

// The style sheet of every window, built from the palette.
QString style_sheet();
// Fusion, the dark palette, the style sheet and the default font (9 pt);
// once per application.
void apply_theme(QApplication& app);

// "Segoe UI" at `points`, with the Linux stand-ins behind it.
QFont ui_font(int points, bool bold = false);

// Sets a label's (or any widget's) text colour and keeps it readable as
// the "colour" property.
void set_colour(QWidget* widget, std::string_view colour);
std::string colour_of(const QWidget* widget);

// Message boxes: modal and blocking, unless a test installs a handler that
// takes them instead.
enum class Box { Info, Warning, Error };
using BoxHandler = std::function<void(Box, const std::string& title, const std::string& text)>;
void show_box(QWidget* parent, Box kind, const std::string& title, const std::string& text);
void set_box_handler(BoxHandler handler);

// Runs `work` on a worker thread and hands its result to `done` on the UI
// thread; dropped when `receiver` is gone by then. The thread does not keep
// the program alive (the launcher ends the process when its window closes).
template <typename Work, typename Done>
void run_worker(QObject* receiver, Work work, Done done) {
    QPointer<QObject> guard(receiver);
    QThread* thread = QThread::create([guard, work = std::move(work), done = std::move(done)]() mutable {
        using Result = decltype(work());
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            qApp, [guard, result, done]() mutable {
                if (guard) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Posts `fn` to the UI thread; dropped when `receiver` is gone.
void post_to_ui(QPointer<QObject> receiver, std::function<void()> fn);

// A handler's failure ends that handler only; the window stays open.
void guarded(const std::function<void()>& fn);

}  // namespace kelvane::qt
