#include "ui/win32/win32_installer_window.h"

#include "ui/win32/dpi_awareness.h"
#include "ui/win32/win32_window_internal.h"

#include <commctrl.h>

#include <string>

// Older headers know the message only for newer Windows versions.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace onesetup {

namespace {

const char* const kWindowClass = "OneSetupWindow";
const char* const kPanelClass = "OneSetupPanel";
const char* const kLabelClass = "OneSetupLabel";
const char* const kCoverClass = "OneSetupCover";
constexpr UINT_PTR kKeySubclass = 1;

// Walks up the parents, so a control's notice reaches the top window from inside a panel.
HWND rootOf(HWND w) { return GetAncestor(w, GA_ROOT); }

HFONT guiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The 12-pixel font (at 96 DPI): the face is left to the system's default
// character set.
HFONT createFont12(int32_t dpi) {
    // A negative height asks for the height of the characters rather than of the whole cell: -12
    // at 96 DPI, -18 at 144.
    return CreateFontA(-scaledForDpi(12, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH, "");
}

// The GUI font at `dpi`: the stock font is made for the system's DPI, so
// its height is taken back to 96 DPI and scaled from there.
HFONT createGuiFontAt(int32_t dpi) {
    LOGFONTA lf;
    if (!GetObjectA(guiFont(), sizeof lf, &lf)) return nullptr;
    // A stock height of -18 on a system at 144 DPI goes back to -12, and becomes -24 for a display
    // at 192. Zero width lets GDI choose the width that suits the new height.
    lf.lfHeight = scaledForDpi(unscaledForDpi(lf.lfHeight, systemDpi()), dpi);
    lf.lfWidth = 0;
    return CreateFontIndirectA(&lf);
}

const char* const kFontProperty = "OneSetupFont";

// What Windows makes of each kind of control.
struct ControlClass {
    const char* name = "Static";
    // WS_VISIBLE is left out, so controls start hidden and createControls shows those the layout
    // marks visible.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    bool font12 = false;  // otherwise the GUI font
};

// Starts from the plain Static defaults, which hyperlink and archive keep, and changes what the
// other kinds need. createControl uses the whole result; fontFor reads just font12.
ControlClass classOf(ControlKind kind) {
    ControlClass c;
    switch (kind) {
    case ControlKind::hyperlink:
    case ControlKind::archive: break;
    case ControlKind::progressBar:
        c.name = PROGRESS_CLASSA;
        c.exStyle = WS_EX_STATICEDGE;
        break;
    case ControlKind::label: c.name = kLabelClass; break;
    case ControlKind::button:
        c.name = "Button";
        c.style |= WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER;
        c.font12 = true;
        break;
    case ControlKind::folderEdit:
        c.name = "Edit";
        c.style |= WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY;
        c.exStyle = WS_EX_CLIENTEDGE;
        c.font12 = true;
        break;
    case ControlKind::panel:
        c.name = kPanelClass;
        c.style |= WS_CLIPCHILDREN;
        break;
    case ControlKind::coverPanel: c.name = kCoverClass; break;
    case ControlKind::contentEdit:
        c.name = "Edit";
        c.style |= WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
        c.exStyle = WS_EX_CLIENTEDGE;
        break;
    }
    return c;
}

// The same kinds that classOf gives WS_TABSTOP. They can hold the focus, so createControl
// subclasses them with keyProc; otherwise Esc and Tab would end in the control.
bool takesKeys(ControlKind kind) {
    return kind == ControlKind::button || kind == ControlKind::folderEdit || kind == ControlKind::contentEdit;
}

void runMessageLoop() {
    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 on an error, and both end the loop. Tab is not
    // treated as in a dialog here; handleKey moves the focus.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Labels paint with the font they are given, as the system's controls do.
HFONT labelFont(HWND w) {
    // The property is set by WM_SETFONT in labelProc. Until then, or after a null font, the label
    // uses the stock GUI font.
    HANDLE font = GetPropA(w, kFontProperty);
    return font ? static_cast<HFONT>(font) : guiFont();
}

void paintLabel(HWND w) {
    PaintDc paint(w);
    HDC dc = paint.get();
    RECT r;
    GetClientRect(w, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    SelectedObject font(dc, labelFont(w));
    Text text = windowText(w);
    // DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX draws an ampersand as it is
    // instead of underlining the next letter.
    DrawTextA(dc, text.c_str(), -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

} // namespace

Text windowText(HWND w) {
    int n = GetWindowTextLengthA(w);
    if (n <= 0) return {};
    // One byte more than the length, for the terminating null that GetWindowTextA writes.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    // The length asked for earlier may be larger than the text, so the count really copied decides
    // the size of the result.
    n = GetWindowTextA(w, &s[0], n + 1);
    return Text(s.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

Win32InstallerWindow::Win32InstallerWindow(PlatformServices& platform, Text makerAddress)
    : platform_(platform), makerAddress_(std::move(makerAddress)) {}

// One structure is filled in and reused for four classes, so the order matters: each registration
// takes the fields as they stand at that moment. The first failure returns false and run gives up.
bool Win32InstallerWindow::registerClasses(HINSTANCE instance) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour given as a class brush must be its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);

    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = kWindowClass;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!RegisterClassExA(&wc)) return false;
    // The icons belong to the top window's class; the child classes are registered without them.
    wc.hIcon = wc.hIconSm = nullptr;

    wc.lpfnWndProc = panelProc;
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExA(&wc)) return false;
    wc.lpfnWndProc = labelProc;
    wc.lpszClassName = kLabelClass;
    if (!RegisterClassExA(&wc)) return false;
    wc.lpfnWndProc = coverProc;
    wc.lpszClassName = kCoverClass;
    // Changed last, so the hand cursor applies to the cover alone.
    wc.hCursor = LoadCursorA(nullptr, IDC_HAND);
    return RegisterClassExA(&wc) != 0;
}

// Belongs before run, which reads the flag to choose the starting DPI.
void Win32InstallerWindow::enableHighDpi(std::vector<ScaledPicture> extraCovers) {
    highDpi_ = true;
    cover_.addScaled(std::move(extraCovers));
}

void Win32InstallerWindow::makeFonts() {
    // reset deletes the font held before. A caller whose controls still use the old fonts must
    // move them out first, as rescale does.
    font12_.reset(createFont12(dpi_));
    // At 96 DPI (and always without the option) the stock font itself.
    scaledGuiFont_.reset(highDpi_ && dpi_ != systemDpi() ? createGuiFontAt(dpi_) : nullptr);
}

// The holders keep ownership; controls merely borrow the handle. A null scaledGuiFont_ means the
// stock font fits, or that no scaled one could be made.
HFONT Win32InstallerWindow::fontFor(ControlKind kind) const {
    if (classOf(kind).font12) return font12_.get();
    return scaledGuiFont_ ? scaledGuiFont_.get() : guiFont();
}

// False when a class, the window or a control could not be made. True once the message loop has
// ended, or when the created handler already took the window down.
bool Win32InstallerWindow::run(const WindowHandlers& handlers, std::function<void()> closedWhileBusy) {
    handlers_ = handlers;
    closedWhileBusy_ = std::move(closedWhileBusy);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (!registerClasses(instance)) return false;
    if (highDpi_) dpi_ = systemDpi();
    cover_.setDpi(dpi_);
    makeFonts();

    const WindowSize size = windowSizeAt(dpi_);
    Point origin = centredWindowOriginAt(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), dpi_);
    // Created hidden, with this object as the creation parameter so that WM_NCCREATE can tie the
    // two together.
    window_ = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                              origin.x, origin.y, size.width, size.height, nullptr, nullptr, instance, this);
    if (!window_ || !createControls()) return false;
    // The primary display may have another scale than the system's (the
    // user changed it without logging off): the window takes its display's.
    if (highDpi_ && dpiOfWindow(window_) != dpi_) rescale(dpiOfWindow(window_), nullptr);

    // Runs while the window is still hidden, so what the handler changes is in place when the
    // window first shows.
    raise(handlers_.created);
    if (!IsWindow(window_)) return true;
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
    SetActiveWindow(window_);
    runMessageLoop();
    return true;
}

// Makes one control at its scaled place, with its font and starting state, and returns null if
// Windows refuses. The layout's text may be null, which becomes an empty caption; the hyperlink
// shows makerAddress_ instead.
HWND Win32InstallerWindow::createControl(const ControlLayout& l, HWND parent) {
    ControlClass c = classOf(l.kind);
    const char* text = l.kind == ControlKind::hyperlink ? makerAddress_.c_str() : (l.text ? l.text : "");
    const Placement at = scaledPlacement({l.left, l.top, l.width, l.height}, dpi_);
    HWND w = CreateWindowExA(c.exStyle, c.name, text, c.style, at.left, at.top, at.width, at.height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId(l.control))),
                             GetModuleHandleA(nullptr), this);
    if (!w) return nullptr;
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(l.kind)), FALSE);
    if (l.kind == ControlKind::progressBar) {
        // The bar runs from 0 to 100, so its position is a percentage.
        SendMessageA(w, PBM_SETRANGE32, 0, 100);
        SendMessageA(w, PBM_SETPOS, 0, 0);
    }
    // A limit of 0 lifts the edit box's default limit to the largest Windows allows, so long texts
    // fit.
    if (l.kind == ControlKind::contentEdit) SendMessageA(w, EM_SETLIMITTEXT, 0, 0);
    if (takesKeys(l.kind)) SetWindowSubclass(w, keyProc, kKeySubclass, reinterpret_cast<DWORD_PTR>(this));
    return w;
}

// Makes the controls in list order, moves the folder panel's members into it, and shows the
// visible ones in a last pass. A failure stops at once and leaves the controls already made to the
// window, their parent.
bool Win32InstallerWindow::createControls() {
    controls_[0] = window_;
    // In list order; the folder panel's members come before the panel, so
    // they wait on the window until it exists.
    for (const ControlLayout& l : controlLayouts()) {
        HWND w = createControl(l, window_);
        if (!w) return false;
        controls_[static_cast<std::size_t>(l.control)] = w;
        if (l.control == Control::图片框选择目录)
            for (const ControlLayout& m : controlLayouts())
                if (m.parent == Control::图片框选择目录) {
                    // Already set, because the members stand earlier in the list than their panel.
                    HWND member = handleOf(m.control);
                    SetParent(member, w);
                    const Placement at = scaledPlacement({m.left, m.top, m.width, m.height}, dpi_);
                    // A child's position counts from its parent's client area, so the member is
                    // placed again once the parent has changed.
                    MoveWindow(member, at.left, at.top, at.width, at.height, FALSE);
                }
    }
    for (const ControlLayout& l : controlLayouts())
        if (l.visible) ShowWindow(handleOf(l.control), SW_SHOWNA);
    return true;
}

// Takes the window, controls, fonts, icons and cover to another DPI. With a suggested rectangle,
// as WM_DPICHANGED brings, the window goes exactly there; with null it is centred at its normal
// size. An unchanged or non-positive DPI does nothing.
void Win32InstallerWindow::rescale(int32_t dpi, const RECT* suggested) {
    if (dpi <= 0 || dpi == dpi_) return;
    // Where everything stands in layout pixels, read before the scale changes.
    std::array<Placement, kControlCount + 1> placed{};
    // Read from the controls rather than from the layout list, so a control moved since its
    // creation keeps its new place.
    for (int32_t i = 1; i <= kControlCount; ++i) placed[static_cast<std::size_t>(i)] = getPlacement(static_cast<Control>(i));
    // Moved out so that makeFonts cannot delete fonts the controls still use; they live until each
    // control has been given its new one.
    ScopedFont oldFont12 = std::move(font12_), oldGuiFont = std::move(scaledGuiFont_);
    dpi_ = dpi;
    makeFonts();
    const WindowSize size = windowSizeAt(dpi_);
    if (suggested) {
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        Point origin = centredWindowOriginAt(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), dpi_);
        SetWindowPos(window_, nullptr, origin.x, origin.y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (const ControlLayout& l : controlLayouts()) {
        HWND w = handleOf(l.control);
        const Placement at = scaledPlacement(placed[static_cast<std::size_t>(l.control)], dpi_);
        // No repaint here or for the font; the single RedrawWindow at the end draws everything
        // once.
        MoveWindow(w, at.left, at.top, at.width, at.height, FALSE);
        SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(l.kind)), FALSE);
    }
    // The old fonts go once no control holds them any more.
    oldFont12.reset(nullptr);
    oldGuiFont.reset(nullptr);
    chooseIcons();
    cover_.setDpi(dpi_);
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

HWND Win32InstallerWindow::handleOf(Control c) const { return controls_[static_cast<std::size_t>(c)]; }

// Searches from 1 because slot 0 is the window itself, which is no control. Empty for a handle
// that is not in the table.
std::optional<Control> Win32InstallerWindow::controlOf(HWND w) const {
    for (int32_t i = 1; i <= kControlCount; ++i)
        if (controls_[static_cast<std::size_t>(i)] == w) return static_cast<Control>(i);
    return std::nullopt;
}

void Win32InstallerWindow::raise(const std::function<void()>& handler) {
    if (!handler) return;
    // A count rather than a flag, since a handler that lets messages through can have another one
    // raised inside it.
    ++handlerDepth_;
    handler();
    --handlerDepth_;
}

LRESULT CALLBACK Win32InstallerWindow::windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) remember(w, lp);
    Win32InstallerWindow* self = selfOf(w);
    // window_ is set only when CreateWindowExA returns, so messages sent during creation get the
    // default treatment and handleWindow can rely on the handle.
    if (!self || !self->window_) return DefWindowProcA(w, msg, wp, lp);
    return self->handleWindow(msg, wp, lp);
}

LRESULT Win32InstallerWindow::handleWindow(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) {
            int id = LOWORD(wp);
            if (id == controlId(Control::按钮接受)) raise(handlers_.acceptClicked);
            else if (id == controlId(Control::按钮拒绝)) raise(handlers_.rejectClicked);
            else if (id == controlId(Control::按钮浏览)) raise(handlers_.browseClicked);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
        // The read-only boxes stay black on white.
        HWND from = reinterpret_cast<HWND>(lp);
        if (from == handleOf(Control::编辑框显示内容) || from == handleOf(Control::编辑框路径)) {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        break;
    }
    case WM_SETCURSOR: {
        HWND over = reinterpret_cast<HWND>(wp);
        std::optional<Control> c = controlOf(over);
        if (LOWORD(lp) == HTCLIENT && c && layoutOf(*c).kind == ControlKind::button) {
            SetCursor(LoadCursorA(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    }
    case WM_KEYDOWN:
    case WM_CHAR:
        if (handleKey(msg, wp)) return 0;
        break;
    case WM_ACTIVATE:
        // Coming back (Alt+Tab, a click on the title bar) starts again at the
        // first tab stop that can take the focus, as the window opens: the
        // reject button, which reads "取 消" on the install page. A stray
        // Space then presses it and ends the program, during a run too.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) focusByRule();
        return 0;
    case WM_SETFOCUS:
        focusByRule();
        return 0;
    case WM_DPICHANGED:
        if (highDpi_) {
            rescale(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closed while a handler is in progress (the installation run, its
        // extraction answering on a thread of its own): the program ends
        // now, through the same steps as when the window is gone. Under
        // Wine, taking the window down held this thread while the
        // extraction went on to its end. Where the work runs on this thread
        // and the window answers from inside it, the end only tells the work
        // to stop and comes once it has returned: the window stays until
        // then, answering, as it does after a cancel.
        if (handlerDepth_ > 0 && closedWhileBusy_) {
            closedWhileBusy_();
            return 0;
        }
        break;
    case WM_DESTROY:
        // A handler paused inside its run would next touch a window that
        // is gone: the program ends here instead.
        if (handlerDepth_ > 0 && closedWhileBusy_) closedWhileBusy_();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window_, msg, wp, lp);
}

// Panels hold controls, whose notices belong to the window.
LRESULT CALLBACK Win32InstallerWindow::panelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    // The window's answer is returned as it is, because for the colour messages it is the brush to
    // paint with.
    case WM_CTLCOLOREDIT: return SendMessageA(rootOf(w), msg, wp, lp);
    }
    return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Win32InstallerWindow::labelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: paintLabel(w); return 0;
    case WM_SETFONT:
        // The label stores the handle without owning it, so the font must outlive its use here.
        SetPropA(w, kFontProperty, reinterpret_cast<HANDLE>(wp));
        if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(labelFont(w));
    // A window's properties have to be removed before it is gone; this is its last message.
    case WM_NCDESTROY: RemovePropA(w, kFontProperty); break;
    case WM_SETTEXT: {
        // The default handling stores the text first, so the repaint asked for next reads the new
        // one.
        LRESULT r = DefWindowProcA(w, msg, wp, lp);
        InvalidateRect(w, nullptr, TRUE);
        return r;
    }
    }
    return DefWindowProcA(w, msg, wp, lp);
}

} // namespace onesetup
