#include "ui/win32/win32_installer_window.h"

#include "ui/icon_directory.h"
#include "ui/picture.h"

#include <commctrl.h>
#include <ole2.h>
#include <olectl.h>

#include <cstring>
#include <vector>

namespace onesetup {

namespace {

const char* const kWindowClass = "OneSetupWindow";
const char* const kPanelClass = "OneSetupPanel";
const char* const kLabelClass = "OneSetupLabel";
const char* const kCoverClass = "OneSetupCover";
constexpr UINT_PTR kKeySubclass = 1;

Win32InstallerWindow* selfOf(HWND w) {
    return reinterpret_cast<Win32InstallerWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
}

void remember(HWND w, LPARAM createParams) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(createParams);
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
}

HWND rootOf(HWND w) { return GetAncestor(w, GA_ROOT); }

Text windowText(HWND w) {
    int n = GetWindowTextLengthA(w);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    n = GetWindowTextA(w, &s[0], n + 1);
    return Text(s.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

HFONT guiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The 12-pixel font: the face is left to the system's default character set.
HFONT createFont12() {
    return CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH, "");
}

// An icon of the image's own size from its bytes in an icon file.
HICON iconFromImage(const IconImage& image) {
    if (image.data.empty()) return nullptr;
    // The image starts at any offset in the file; the call wants aligned bytes.
    std::vector<DWORD> aligned((static_cast<std::size_t>(image.data.size()) + 3) / 4);
    std::memcpy(aligned.data(), image.data.data(), static_cast<std::size_t>(image.data.size()));
    return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(aligned.data()), static_cast<DWORD>(image.data.size()),
                                    TRUE, 0x00030000, image.width, image.height, LR_DEFAULTCOLOR);
}

// A bitmap of w x h filled with the button face, selected into a new DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

Canvas newCanvas(HDC like, int32_t w, int32_t h) {
    Canvas c;
    c.dc = CreateCompatibleDC(like);
    c.bitmap = CreateCompatibleBitmap(like, w, h);
    c.old = SelectObject(c.dc, c.bitmap);
    RECT all = {0, 0, w, h};
    FillRect(c.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    return c;
}

// Takes the bitmap out of the canvas and frees the rest.
HBITMAP finishCanvas(Canvas& c) {
    SelectObject(c.dc, c.old);
    DeleteDC(c.dc);
    return c.bitmap;
}

uint32_t buttonFaceRgb() {
    COLORREF c = GetSysColor(COLOR_BTNFACE);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

HBITMAP bitmapOfPicture(HDC like, const Picture& p) {
    if (p.keptWidth < 1 || p.keptHeight < 1) return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.keptWidth;
    bi.bmiHeader.biHeight = -p.keptHeight;  // rows from the top
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(like, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp && bits) std::memcpy(bits, p.pixels.data(), p.pixels.size() * sizeof(uint32_t));
    return bmp;
}

// GIF through the system's picture object, drawn over the button face.
HBITMAP bitmapOfGif(HDC like, const ByteString& bytes, int32_t keepW, int32_t keepH, int32_t* w, int32_t* h) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes.size()));
    if (!mem) return nullptr;
    std::memcpy(GlobalLock(mem), bytes.data(), static_cast<std::size_t>(bytes.size()));
    GlobalUnlock(mem);
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(mem, TRUE, &stream) != S_OK) {
        GlobalFree(mem);
        return nullptr;
    }
    IPicture* picture = nullptr;
    HRESULT loaded = OleLoadPicture(stream, bytes.size(), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
    stream->Release();
    if (loaded != S_OK || !picture) return nullptr;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    *w = MulDiv(hmWidth, GetDeviceCaps(like, LOGPIXELSX), 2540);
    *h = MulDiv(hmHeight, GetDeviceCaps(like, LOGPIXELSY), 2540);
    HBITMAP result = nullptr;
    if (*w >= 1 && *h >= 1 && *w <= kMaxPictureSide && *h <= kMaxPictureSide) {
        Canvas c = newCanvas(like, std::min(*w, keepW), std::min(*h, keepH));
        picture->Render(c.dc, 0, 0, *w, *h, 0, hmHeight, hmWidth, -hmHeight, nullptr);
        result = finishCanvas(c);
    }
    picture->Release();
    return result;
}

// The first image of an icon or cursor file, at its own size.
HBITMAP bitmapOfIcon(HDC like, const ByteString& bytes, int32_t keepW, int32_t keepH, int32_t* w, int32_t* h) {
    std::optional<std::vector<IconImage>> images = readIconDirectory(bytes);
    if (!images) return nullptr;
    const IconImage& first = images->front();
    HICON icon = iconFromImage(first);
    if (!icon) return nullptr;
    *w = first.width;
    *h = first.height;
    Canvas c = newCanvas(like, std::min(*w, keepW), std::min(*h, keepH));
    DrawIconEx(c.dc, 0, 0, icon, *w, *h, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    return finishCanvas(c);
}

} // namespace

Win32InstallerWindow::Win32InstallerWindow(PlatformServices& platform, Text makerAddress)
    : platform_(platform), makerAddress_(std::move(makerAddress)) {}

Win32InstallerWindow::~Win32InstallerWindow() {
    dropCoverBitmap();
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
    if (font12_) DeleteObject(font12_);
}

bool Win32InstallerWindow::registerClasses(HINSTANCE instance) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);

    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = kWindowClass;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!RegisterClassExA(&wc)) return false;
    wc.hIcon = wc.hIconSm = nullptr;

    wc.lpfnWndProc = panelProc;
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExA(&wc)) return false;
    wc.lpfnWndProc = labelProc;
    wc.lpszClassName = kLabelClass;
    if (!RegisterClassExA(&wc)) return false;
    wc.lpfnWndProc = coverProc;
    wc.lpszClassName = kCoverClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_HAND);
    return RegisterClassExA(&wc) != 0;
}

bool Win32InstallerWindow::run(const WindowHandlers& handlers, std::function<void()> closedWhileBusy) {
    handlers_ = handlers;
    closedWhileBusy_ = std::move(closedWhileBusy);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (!registerClasses(instance)) return false;
    font12_ = createFont12();

    Point origin = centredWindowOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    window_ = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                              origin.x, origin.y, kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
    if (!window_ || !createControls()) return false;

    raise(handlers_.created);
    if (!IsWindow(window_)) return true;
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
    SetActiveWindow(window_);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

HWND Win32InstallerWindow::createControl(const ControlLayout& l, HWND parent) {
    const char* cls = "Static";
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    HFONT font = guiFont();
    switch (l.kind) {
    case ControlKind::hyperlink:
    case ControlKind::archive: break;
    case ControlKind::progressBar:
        cls = PROGRESS_CLASSA;
        exStyle = WS_EX_STATICEDGE;
        break;
    case ControlKind::label: cls = kLabelClass; break;
    case ControlKind::button:
        cls = "Button";
        style |= WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER;
        font = font12_;
        break;
    case ControlKind::folderEdit:
        cls = "Edit";
        style |= WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY;
        exStyle = WS_EX_CLIENTEDGE;
        font = font12_;
        break;
    case ControlKind::panel:
        cls = kPanelClass;
        style |= WS_CLIPCHILDREN;
        break;
    case ControlKind::coverPanel: cls = kCoverClass; break;
    case ControlKind::contentEdit:
        cls = "Edit";
        style |= WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
        exStyle = WS_EX_CLIENTEDGE;
        break;
    }
    const char* text = l.kind == ControlKind::hyperlink ? makerAddress_.c_str() : (l.text ? l.text : "");
    HWND w = CreateWindowExA(exStyle, cls, text, style, l.left, l.top, l.width, l.height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId(l.control))),
                             GetModuleHandleA(nullptr), this);
    if (!w) return nullptr;
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (l.kind == ControlKind::progressBar) {
        SendMessageA(w, PBM_SETRANGE32, 0, 100);
        SendMessageA(w, PBM_SETPOS, 0, 0);
    }
    if (l.kind == ControlKind::contentEdit) SendMessageA(w, EM_SETLIMITTEXT, 0, 0);
    if (l.kind == ControlKind::button || l.kind == ControlKind::folderEdit || l.kind == ControlKind::contentEdit)
        SetWindowSubclass(w, keyProc, kKeySubclass, reinterpret_cast<DWORD_PTR>(this));
    return w;
}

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
                    HWND member = handleOf(m.control);
                    SetParent(member, w);
                    MoveWindow(member, m.left, m.top, m.width, m.height, FALSE);
                }
    }
    for (const ControlLayout& l : controlLayouts())
        if (l.visible) ShowWindow(handleOf(l.control), SW_SHOWNA);
    return true;
}

HWND Win32InstallerWindow::handleOf(Control c) const { return controls_[static_cast<std::size_t>(c)]; }

std::optional<Control> Win32InstallerWindow::controlOf(HWND w) const {
    for (int32_t i = 1; i <= kControlCount; ++i)
        if (controls_[static_cast<std::size_t>(i)] == w) return static_cast<Control>(i);
    return std::nullopt;
}

bool Win32InstallerWindow::canTakeFocus(Control c) const {
    HWND w = handleOf(c);
    return IsWindowVisible(w) && IsWindowEnabled(w);
}

void Win32InstallerWindow::focusByRule() {
    std::optional<Control> first = nextTabStop(tabCycle([this](Control c) { return canTakeFocus(c); }), std::nullopt, true);
    if (first) SetFocus(handleOf(*first));
}

void Win32InstallerWindow::moveFocus(bool forward) {
    std::vector<Control> cycle = tabCycle([this](Control c) { return canTakeFocus(c); });
    std::optional<Control> next = nextTabStop(cycle, controlOf(GetFocus()), forward);
    if (!next) return;
    // Tab is a keyboard user: let the focused control show its focus.
    SendMessageA(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    SetFocus(handleOf(*next));
}

// A control that is about to lose the ability to hold the focus hands it to
// the tab stop after it, as Tab would.
void Win32InstallerWindow::passFocusOnFrom(Control leaving) {
    std::vector<Control> cycle = tabCycle([&](Control c) { return c == leaving || canTakeFocus(c); });
    std::optional<Control> next = nextTabStop(cycle, leaving, true);
    if (next && *next != leaving) SetFocus(handleOf(*next));
}

void Win32InstallerWindow::raise(const std::function<void()>& handler) {
    if (!handler) return;
    ++handlerDepth_;
    handler();
    --handlerDepth_;
}

// Keys of our own: Esc closes, Tab and Shift+Tab move the focus, Enter
// presses nothing. True when the key was taken.
bool Win32InstallerWindow::handleKey(UINT msg, WPARAM key) {
    if (msg == WM_KEYDOWN) {
        switch (key) {
        case VK_ESCAPE: PostMessageA(window_, WM_CLOSE, 0, 0); return true;
        case VK_TAB: moveFocus((GetKeyState(VK_SHIFT) & 0x8000) == 0); return true;
        case VK_RETURN: return true;
        }
    }
    if (msg == WM_CHAR) return key == '\t' || key == 0x1B || key == '\r' || key == '\n';
    return false;
}

LRESULT CALLBACK Win32InstallerWindow::keyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
    if (reinterpret_cast<Win32InstallerWindow*>(self)->handleKey(msg, wp)) return 0;
    return DefSubclassProc(w, msg, wp, lp);
}

LRESULT CALLBACK Win32InstallerWindow::windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) remember(w, lp);
    Win32InstallerWindow* self = selfOf(w);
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
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND f = GetFocus();
            lastFocus_ = f && IsChild(window_, f) ? f : nullptr;
        } else if (!HIWORD(wp)) {
            std::optional<Control> last = controlOf(lastFocus_);
            if (last && canTakeFocus(*last)) SetFocus(lastFocus_);
            else focusByRule();
        }
        return 0;
    case WM_SETFOCUS:
        focusByRule();
        return 0;
    case WM_DESTROY:
        // A handler paused inside its run would next touch a window that
        // is gone: the program ends here instead.
        if (handlerDepth_ > 0 && closedWhileBusy_) closedWhileBusy_();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window_, msg, wp, lp);
}

LRESULT CALLBACK Win32InstallerWindow::panelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: return SendMessageA(rootOf(w), msg, wp, lp);
    }
    return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Win32InstallerWindow::labelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        HGDIOBJ old = SelectObject(dc, guiFont());
        Text text = windowText(w);
        DrawTextA(dc, text.c_str(), -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcA(w, msg, wp, lp);
        InvalidateRect(w, nullptr, TRUE);
        return r;
    }
    }
    return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Win32InstallerWindow::coverProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) remember(w, lp);
    Win32InstallerWindow* self = selfOf(w);
    switch (msg) {
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (self) self->paintCover(dc);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_LBUTTONUP:
        if (self && self->handlers_.coverReleased) {
            int32_t keys = ((wp & MK_CONTROL) ? 1 : 0) | ((wp & MK_SHIFT) ? 2 : 0) | (GetKeyState(VK_MENU) < 0 ? 4 : 0);
            int32_t x = static_cast<int16_t>(LOWORD(lp)), y = static_cast<int16_t>(HIWORD(lp));
            self->raise([self, x, y, keys] { self->handlers_.coverReleased(x, y, keys); });
        }
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

void Win32InstallerWindow::dropCoverBitmap() {
    if (cover_.bitmap) DeleteObject(cover_.bitmap);
    cover_.bitmap = nullptr;
}

void Win32InstallerWindow::decodeCover(HDC dc, int32_t clientWidth, int32_t clientHeight) {
    ByteString bytes = cover_.bytes;
    cover_.bytes = ByteString();  // decoded once; bytes that fail are dropped
    int32_t w = 0, h = 0;
    switch (sniffPictureFormat(bytes)) {
    case PictureFormat::gif: cover_.bitmap = bitmapOfGif(dc, bytes, clientWidth, clientHeight, &w, &h); break;
    case PictureFormat::icon: cover_.bitmap = bitmapOfIcon(dc, bytes, clientWidth, clientHeight, &w, &h); break;
    case PictureFormat::none: break;
    default:
        if (std::optional<Picture> p = decodePortablePicture(bytes, clientWidth, clientHeight)) {
            cover_.bitmap = bitmapOfPicture(dc, overBackground(*p, buttonFaceRgb()));
            w = p->width;
            h = p->height;
        }
    }
    cover_.width = cover_.bitmap ? w : 0;
    cover_.height = cover_.bitmap ? h : 0;
}

void Win32InstallerWindow::paintCover(HDC dc) {
    HWND panel = handleOf(Control::画板版权图片);
    RECT client;
    GetClientRect(panel, &client);
    if (!cover_.bytes.empty()) decodeCover(dc, client.right, client.bottom);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!cover_.bitmap) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, cover_.bitmap);
    for (const TileRect& t : tilePlacements(client.right, client.bottom, cover_.width, cover_.height))
        BitBlt(dc, t.left, t.top, t.width, t.height, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
}

// --- window operations -------------------------------------------------------

Text Win32InstallerWindow::getText(Control c) {
    HWND w = handleOf(c);
    return IsWindow(w) ? windowText(w) : Text();
}

void Win32InstallerWindow::setText(Control c, const Text& text) {
    HWND w = handleOf(c);
    if (IsWindow(w)) SetWindowTextA(w, text.c_str());
}

void Win32InstallerWindow::setVisible(Control c, bool visible) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    HWND focus = GetFocus();
    bool heldFocus = focus && (focus == w || IsChild(w, focus));
    if (c == Control::window) ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
    else ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
    if (!visible && heldFocus && c != Control::window) focusByRule();
}

void Win32InstallerWindow::setEnabled(Control c, bool enabled) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    if (!enabled && GetFocus() == w) passFocusOnFrom(c);
    EnableWindow(w, enabled ? TRUE : FALSE);
}

Placement Win32InstallerWindow::getPlacement(Control c) {
    HWND w = handleOf(c);
    RECT r;
    if (!IsWindow(w) || !GetWindowRect(w, &r)) return {};
    if (c != Control::window) MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32InstallerWindow::moveControl(Control c, const PlacementChange& change) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    Placement now = getPlacement(c);
    Placement next = movedPlacement(now, change);
    if (next != now) MoveWindow(w, next.left, next.top, next.width, next.height, TRUE);
}

void Win32InstallerWindow::setProgress(int32_t percent) {
    HWND w = handleOf(Control::进度条1);
    if (IsWindow(w)) SendMessageA(w, PBM_SETPOS, static_cast<WPARAM>(clampProgress(percent)), 0);
}

void Win32InstallerWindow::setWindowIcon(const ByteString& iconFile) {
    if (!IsWindow(window_)) return;
    WindowIconChoice choice = chooseWindowIcons(iconFile);
    HICON big = choice.big ? iconFromImage(*choice.big) : nullptr;
    HICON small = choice.small ? iconFromImage(*choice.small) : nullptr;
    // Whatever cannot be made keeps the program's own icon.
    if (big) {
        SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        if (bigIcon_) DestroyIcon(bigIcon_);
        bigIcon_ = big;
    }
    if (small) {
        SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        if (smallIcon_) DestroyIcon(smallIcon_);
        smallIcon_ = small;
    }
}

void Win32InstallerWindow::setCoverPicture(const ByteString& picture) {
    dropCoverBitmap();
    cover_ = Cover();
    cover_.bytes = picture;
    HWND panel = handleOf(Control::画板版权图片);
    if (IsWindow(panel)) InvalidateRect(panel, nullptr, TRUE);
}

void Win32InstallerWindow::openLinkPage(const Text& address) {
    if (address.empty()) return;
    HWND link = handleOf(Control::超级链接框1);
    if (IsWindow(link)) SetWindowTextA(link, address.c_str());
    platform_.openWebAddress(address);
}

uint32_t Win32InstallerWindow::ownerProcessId() {
    DWORD pid = 0;
    GetWindowThreadProcessId(window_, &pid);
    return pid;
}

bool Win32InstallerWindow::windowExists() { return IsWindow(window_) != FALSE; }

bool Win32InstallerWindow::controlPresent(Control c) {
    HWND control = handleOf(c);
    return IsWindow(control) && GetParent(control) == window_;
}

} // namespace onesetup
