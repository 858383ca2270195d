// Holders that give back what Windows lent or made: GDI objects, icons,
// device contexts, objects selected into a context, and COM interfaces.
// Each frees on every way out of a scope, so early returns cannot leak, and
// none of them throws or allocates.
#pragma once

#include <windows.h>

#include <utility>

namespace onesetup {

// A handle this code made and must free with `Free`; movable, not copyable.
template <typename Handle, typename Free>
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(Handle h) : handle_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    Handle release() { return std::exchange(handle_, nullptr); }
    // Frees the held handle only after taking the new one, so handing a
    // holder its own handle keeps it alive.
    void reset(Handle h = nullptr) {
        Handle old = std::exchange(handle_, h);
        if (old && old != h) Free()(old);
    }

private:
    Handle handle_ = nullptr;
};

struct DeleteGdiObject {
    void operator()(HGDIOBJ h) const { DeleteObject(h); }
};
struct DestroyIconHandle {
    void operator()(HICON h) const { DestroyIcon(h); }
};
struct DeleteMemoryDc {
    void operator()(HDC h) const { DeleteDC(h); }
};

template <typename Gdi>
using ScopedGdiObject = ScopedHandle<Gdi, DeleteGdiObject>;
using ScopedBitmap = ScopedGdiObject<HBITMAP>;
using ScopedFont = ScopedGdiObject<HFONT>;
using ScopedIcon = ScopedHandle<HICON, DestroyIconHandle>;
// A context from CreateCompatibleDC.
using ScopedMemoryDc = ScopedHandle<HDC, DeleteMemoryDc>;

// An object selected into a context; the context's previous one goes back
// in before either is freed, since GDI will not delete a selected object.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~SelectedObject() { SelectObject(dc_, previous_); }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The context of a WM_PAINT: EndPaint validates the region, so a paint that
// returns early still does not repaint forever.
class PaintDc {
public:
    explicit PaintDc(HWND w) : window_(w), dc_(BeginPaint(w, &paint_)) {}
    ~PaintDc() { EndPaint(window_, &paint_); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;

    HDC get() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_;
    HDC dc_;
};

// A COM interface pointer holding one reference.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr& operator=(ComPtr&&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For a call that hands out a new reference; only on an empty holder,
    // since an overwritten reference would never be released.
    Interface** put() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

} // namespace onesetup
