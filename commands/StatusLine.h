// The status line the test commands report to: one line of text that can be replaced and
// repainted at once. The dialog binds it to its read-only edit control; tests use their own.
#pragma once

namespace fx2 {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Replaces the line's text.
    virtual void SetText(const char* text) = 0;
    // Repaints the line now, before the caller goes on.
    virtual void RepaintNow() = 0;
};

}  // namespace fx2
