// What the terminal front end draws: its layout for a terminal's size, the
// LCD in grey half blocks or as text, the 8-segment digit, the status line
// and the pane of UART output.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "board/board.h"
#include "outputs/lcdtext.h"

namespace sim::frontend::termview {

constexpr int kStatusRows = 2;  // under the picture: the status line; the key help last
// The text view: the LCD's 40 x 15 cells of 8 x 16 pixels in a frame.
constexpr unsigned kTextCols = kLcdWidth / kCellWidth, kTextRows = kLcdHeight / kCellHeight;
constexpr unsigned kBoxCols = kTextCols + 2, kBoxRows = kTextRows + 2;
// Lines of UART output kept to print on the normal screen at the end.
constexpr std::size_t kTranscriptLines = 5000;

enum class View { Text, Graphic };

struct Layout {
    unsigned cols = 80, rows = 24;  // of the terminal
    View view = View::Text;
    // Plain ASCII for a terminal whose character set is not UTF-8: no
    // box-drawing, block or arrow characters (and no graphic view).
    bool ascii = false;
    // The graphic view: LCD pixels per character column / per half row.
    unsigned sx = 1, sy = 1;
    unsigned picCols = kLcdWidth, picRows = kLcdHeight / 2;
    unsigned statusTop = 0;              // first row under the picture
    unsigned paneTop = 0, paneRows = 0;  // UART output
    unsigned helpRow = 0;
};

// The graphic view only where it shows the LCD at full resolution (a
// character a pixel wide and two high, in half blocks: 320 x 120 and the
// status rows), in UTF-8; text otherwise.
bool graphicFits(unsigned cols, unsigned rows, bool ascii = false);
Layout layoutFor(unsigned cols, unsigned rows, View view, bool ascii = false);
// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool utf8Locale();

std::string moveTo(unsigned row, unsigned col);  // 0-based

// The graphic view: `cells` are the LCD's grey levels scaled down to the
// layout, two pixel rows to a character.
std::string drawPicture(const std::vector<std::uint8_t>& cells, const Layout& l);

// The LCD as 40 x 15 characters: text found with the image's font where it
// is, the rest of the ink in quadrant blocks (2 x 2 to a cell).
class TextPicture {
public:
    explicit TextPicture(const Board& board, bool ascii = false) : board_(board), ascii_(ascii) {}
    std::vector<std::string> cells(const std::vector<std::uint8_t>& frame);

private:
    const Board& board_;
    bool ascii_;
    Font font_;
};

// The text view's cells in a frame.
std::string drawTextPicture(const std::vector<std::string>& cells, const Layout& l);

// The character an 8-segment pattern reads as, '?' for none.
char segmentChar(std::uint8_t latch);

// Everything the status line says, whichever view.
struct Status {
    double speed = 1;
    bool paused = false;
    bool halted = false;   // by the debugger
    bool console = false;  // typing goes to UART0, not the keypad
    std::string note;
};

// The status line (LEDs, the digit, simulated time, speed), the same in
// both views, the key help and, beside the text view where there is room,
// the digit drawn large.
std::string drawStatus(Board& board, const Layout& l, const Status& st);

// The last lines of UART0 output, in the rows under the status area; all
// of it (up to kTranscriptLines) is printed on the normal screen at the end.
class UartPane {
public:
    void add(const std::string& text);
    bool dirty() const { return dirty_; }
    std::string draw(const Layout& l);
    std::string transcript() const;

private:
    std::deque<std::string> lines_;
    std::string current_;
    bool dirty_ = false;
    bool dropped_ = false;
};

}  // namespace sim::frontend::termview
