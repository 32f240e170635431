// The feedback sink of the application and the text it shows.
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QColor>

#include <cstdint>

// Shows each message as a line of the main window's log pane, coloured by its level; a warning
// or error that repeats the last line is dropped. Does nothing while there is no main window.
// Throws nothing: a line that cannot be shown is dropped.
void FeedbackToLog(const char16_t* Message, std::uint8_t Level) noexcept;

// A feedback message as the log shows it: UTF-8, with an unpaired surrogate replaced.
QByteArray FeedbackText(const char16_t* Message);

// The colour of a line of the given feedback level in the log pane (on its dark grey).
QColor LogLevelColour(std::uint8_t Level);

// A reader of every message as it reaches the log (the workbench's log page), also of those the
// pane drops as repeats, with the text the pane shows. Nil (the default): none. The reader must
// not throw.
using TLogListener = void (*)(void* Context, const QByteArray& Text, std::uint8_t Level);
void SetLogListener(TLogListener Listener, void* Context);
