#include "archive/entry_read_ahead.h"

#include <cstring>
#include <vector>

namespace onesetup {

namespace {

// A million bytes of inflated data at most wait for their file: enough to
// keep the writer fed across many small files, flat whatever the archive.
constexpr int32_t kPieceSize = 65536;
constexpr uint32_t kPieces = 16;
constexpr uint32_t kItems = 64;

enum class ItemKind : uint8_t { entry, piece, end };

struct Item {
    ItemKind kind = ItemKind::entry;
    ZipEntryResult entry;  // entry
    int32_t length = 0;    // piece: its bytes, in the next piece buffer
    int32_t code = kZipOk; // end: what the delivery ended with
};

} // namespace

// Everything below `thread`'s lock is shared; the buffers of the pieces
// waiting in the queue are the reader's until the writer has taken them.
struct EntryReadAhead::Shared {
    EntrySource source;
    std::unique_ptr<AsideThread> thread;
    std::vector<Item> items = std::vector<Item>(kItems);
    uint32_t itemsPut = 0, itemsTaken = 0;
    std::unique_ptr<unsigned char[]> pieces{new unsigned char[static_cast<std::size_t>(kPieces) * kPieceSize]};
    uint32_t piecesPut = 0, piecesTaken = 0;
    bool stopping = false;
    bool readerDone = false;
    // Each side wakes the other only when it waits: with thousands of small
    // files a wake-up for every item would cost more than the items.
    bool readerWaits = false, writerWaits = false;

    unsigned char* pieceBuffer(uint32_t n) { return pieces.get() + static_cast<std::size_t>(n % kPieces) * kPieceSize; }
    bool full(bool piece) const {
        return itemsPut - itemsTaken == kItems || (piece && piecesPut - piecesTaken == kPieces);
    }
    bool halfEmpty() const { return itemsPut - itemsTaken <= kItems / 2 && piecesPut - piecesTaken <= kPieces / 2; }

    // With the lock held: waits for room for one more item (and one more
    // piece buffer when `piece`); false once the writer has stopped. Once
    // full, the reader waits until half the queue is free, so that it is
    // woken once for many items.
    bool waitForRoom(bool piece) {
        if (!stopping && full(piece)) {
            readerWaits = true;
            while (!stopping && !halfEmpty()) thread->wait();
            readerWaits = false;
        }
        return !stopping;
    }
    void wakeWriter() {
        if (writerWaits) thread->notifyAll();
    }
    bool put(Item item) {
        thread->lock();
        const bool room = waitForRoom(false);
        if (room) items[itemsPut++ % kItems] = std::move(item);
        wakeWriter();
        thread->unlock();
        return room;
    }
    // A piece is copied out of minizip's buffer, which the next read fills.
    bool putPiece(const unsigned char* data, int32_t n) {
        thread->lock();
        const bool room = waitForRoom(true);
        thread->unlock();
        if (!room) return false;
        // Only this thread writes the buffer past piecesPut.
        std::memcpy(pieceBuffer(piecesPut), data, static_cast<std::size_t>(n));
        thread->lock();
        Item item;
        item.kind = ItemKind::piece;
        item.length = n;
        items[itemsPut++ % kItems] = std::move(item);
        ++piecesPut;
        wakeWriter();
        thread->unlock();
        return true;
    }

    void read() {
        for (int32_t index = 0;; ++index) {
            Item item;
            item.entry = source.entry(index);
            const bool last = item.entry.code != kZipOk;
            const bool file = !last && !(item.entry.entry.attributes & kAttributeDirectory);
            if (!put(std::move(item)) || last) break;
            if (!file) continue;
            Item end;
            end.kind = ItemKind::end;
            end.code = source.data(index, [this](const unsigned char* p, int32_t n) {
                // Sources hand at most a piece's size at a time.
                return n <= kPieceSize && putPiece(p, n);
            });
            if (!put(std::move(end))) break;
        }
        thread->lock();
        readerDone = true;
        thread->notifyAll();
        thread->unlock();
    }

    // With the lock held: the next item, once the reader has put it.
    // False when the reader has ended without one.
    bool waitForItem() {
        while (itemsPut == itemsTaken && !readerDone) {
            writerWaits = true;
            thread->wait();
        }
        writerWaits = false;
        return itemsPut != itemsTaken;
    }
    // With the lock held: lets the item go, with its buffer for a piece.
    void take(const Item& item) {
        if (item.kind == ItemKind::piece) ++piecesTaken;
        ++itemsTaken;
        if (readerWaits && halfEmpty()) thread->notifyAll();
    }
};

EntryReadAhead::EntryReadAhead(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

EntryReadAhead::~EntryReadAhead() { stop(); }

std::unique_ptr<EntryReadAhead> EntryReadAhead::start(ZipReader* reader, std::unique_ptr<AsideThread> thread) {
    if (reader == nullptr) return nullptr;
    EntrySource source;
    source.entry = [reader](int32_t index) { return getZipEntry(reader, index); };
    source.data = [reader](int32_t index, const EntrySink& sink) { return readZipEntryData(reader, index, sink); };
    return start(std::move(source), std::move(thread));
}

std::unique_ptr<EntryReadAhead> EntryReadAhead::start(EntrySource source, std::unique_ptr<AsideThread> thread) {
    if (!source.entry || !source.data || !thread) return nullptr;
    auto shared = std::make_unique<Shared>();
    shared->source = std::move(source);
    shared->thread = std::move(thread);
    Shared* s = shared.get();
    if (!s->thread->start([s] { s->read(); })) return nullptr;
    return std::unique_ptr<EntryReadAhead>(new EntryReadAhead(std::move(shared)));
}

ZipEntryResult EntryReadAhead::nextEntry() {
    Shared& s = *shared_;
    s.thread->lock();
    // The pieces of a file whose data was not taken are passed over.
    for (;;) {
        if (!s.waitForItem()) {
            s.thread->unlock();
            return {kZipBadArgument, {}};
        }
        Item& item = s.items[s.itemsTaken % kItems];
        if (item.kind == ItemKind::entry) {
            ZipEntryResult got = std::move(item.entry);
            s.take(item);
            s.thread->unlock();
            return got;
        }
        s.take(item);
    }
}

int32_t EntryReadAhead::deliver(const EntrySink& sink) {
    Shared& s = *shared_;
    s.thread->lock();
    for (;;) {
        if (!s.waitForItem()) break;
        Item& item = s.items[s.itemsTaken % kItems];
        if (item.kind == ItemKind::entry) break;
        if (item.kind == ItemKind::end) {
            const int32_t code = item.code;
            s.take(item);
            s.thread->unlock();
            return code;
        }
        // The piece's buffer stays the reader's to fill only after it is
        // taken, so the sink reads it without the lock.
        const unsigned char* piece = s.pieceBuffer(s.piecesTaken);
        const int32_t n = item.length;
        s.thread->unlock();
        const bool taken = sink(piece, n);
        s.thread->lock();
        s.take(s.items[s.itemsTaken % kItems]);
        if (!taken) break;
    }
    s.thread->unlock();
    return kZipDataFailed;
}

void EntryReadAhead::stop() {
    if (!shared_ || !shared_->thread) return;
    Shared& s = *shared_;
    s.thread->lock();
    s.stopping = true;
    s.thread->notifyAll();
    s.thread->unlock();
    s.thread->join();
}

} // namespace onesetup
