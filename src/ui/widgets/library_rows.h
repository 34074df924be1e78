#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>

#include "app/game_playlist_library.h"
#include "library/library_catalog.h"

class ElideLabel;
class FolderCovers;
class PictureFrame;
class QCheckBox;
class QGridLayout;
class QPushButton;

// The rows of the library tab, made by its virtual lists and bound to one
// item after another as the lists move.

// One installed map: mark box, cover from its folder, song, authors, facts,
// the state line, and the update and delete buttons (the update button keeps
// its place while hidden, so the delete button never moves).
class LibraryRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int PAD = 16;  // the card's padding (AppTheme::PAD_CARD)
    static int height_for(bool portrait);
    static int cover_for(bool portrait);

    explicit LibraryRow(FolderCovers* covers, QWidget* parent = nullptr);

    struct State {
        bool marked = false;
        bool update = false;    // a newer version exists
        bool updating = false;
        bool gone = false;      // BeatSaver no longer has it
        bool keep = false;      // the copy "Оставить одну" keeps
        bool busy = false;      // being removed
    };
    void bind(const LibraryCatalog::EntryPtr& entry, const State& state, bool portrait);
    LibraryCatalog::EntryPtr entry() const { return _entry; }

    // The texts the row shows, from the entry alone.
    static QString authors_text(const LibraryCatalog::Entry& entry);
    static QString facts_text(const LibraryCatalog::Entry& entry);
    static QString place_text(const LibraryCatalog::Entry& entry);

    QCheckBox* mark_box() const { return _mark; }
    QPushButton* update_button() const { return _update; }
    QPushButton* delete_button() const { return _delete; }
    QString shown_title() const;
    QString shown_state() const;
    QImage cover_image() const;

Q_SIGNALS:
    void open_requested(LibraryCatalog::EntryPtr entry);
    void mark_toggled(LibraryCatalog::EntryPtr entry, bool marked);
    void update_requested(LibraryCatalog::EntryPtr entry);
    void delete_requested(LibraryCatalog::EntryPtr entry);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _arrange(bool portrait);
    void _load_cover();

    QPointer<FolderCovers> _covers;
    LibraryCatalog::EntryPtr _entry;
    QGridLayout* _grid = nullptr;
    QCheckBox* _mark = nullptr;
    PictureFrame* _cover = nullptr;
    QWidget* _info = nullptr;
    ElideLabel* _title = nullptr;
    ElideLabel* _authors = nullptr;
    ElideLabel* _facts = nullptr;
    ElideLabel* _state = nullptr;
    QWidget* _actions = nullptr;
    QPushButton* _update = nullptr;
    QPushButton* _delete = nullptr;
    int _arranged = -1;  // 0 landscape, 1 portrait
    QString _cover_file;
};

// The head of a group of copies of one map: what it is and "Оставить одну".
class GroupRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 72;
    explicit GroupRow(QWidget* parent = nullptr);
    void bind(int group, const QString& title, const QString& note, bool busy);
    int group() const { return _group; }
    QPushButton* keep_button() const { return _keep; }
    QString shown_title() const;

Q_SIGNALS:
    void keep_requested(int group);

private:
    int _group = -1;
    ElideLabel* _title = nullptr;
    ElideLabel* _note = nullptr;
    QPushButton* _keep = nullptr;
};

// One playlist of the game's folder.
class PlaylistRow : public QFrame {
    Q_OBJECT
public:
    static int height_for(bool portrait);
    explicit PlaylistRow(QWidget* parent = nullptr);
    void bind(const GamePlaylistLibrary::PlaylistPtr& playlist, int installed, int missing, bool portrait);
    GamePlaylistLibrary::PlaylistPtr playlist() const { return _playlist; }
    QPushButton* open_button() const { return _open; }
    QString shown_title() const;
    QString shown_counts() const;

Q_SIGNALS:
    void open_requested(GamePlaylistLibrary::PlaylistPtr playlist);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GamePlaylistLibrary::PlaylistPtr _playlist;
    PictureFrame* _cover = nullptr;
    ElideLabel* _title = nullptr;
    ElideLabel* _author = nullptr;
    ElideLabel* _counts = nullptr;
    QPushButton* _open = nullptr;
};

// One map of an opened playlist, with its state.
class SongRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 64;
    explicit SongRow(QWidget* parent = nullptr);
    void bind(int index, const GamePlaylistLibrary::Song& song, GamePlaylistLibrary::SongState state);
    int index() const { return _index; }
    QString shown_title() const;
    QString shown_state() const;
    static QString state_text(GamePlaylistLibrary::SongState state);

Q_SIGNALS:
    void open_requested(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int _index = -1;
    ElideLabel* _title = nullptr;
    ElideLabel* _mapper = nullptr;
    ElideLabel* _state = nullptr;
};
