package com.morvane.tundrel.checks;

import com.morvane.tundrel.quorvel.CopyRun;

import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;

final class CopyRunChecks {
    private CopyRunChecks() {
    }

    /** What a run reported, as lines: "progress 1/2 A", "finished true 2 0 message". */
    private static final class Recorder implements CopyRun.Listener {
        final List<String> events = new ArrayList<String>();
        final AtomicBoolean cancel = new AtomicBoolean();
        int cancelAt = -1;  // cancels when this item starts

        @Override
        public void progress(int done, int total, String name) {
            events.add("progress " + done + "/" + total + " " + name);
            if (done == cancelAt)
                cancel.set(true);
        }

        @Override
        public void finished(boolean ok, int copied, int failed, String message) {
            events.add("finished " + ok + " " + copied + " " + failed + " " + message);
        }
    }

    private static final class Setup {
        final File inbox;
        final File songs;
        final Recorder recorder = new Recorder();

        Setup(String[] inboxFiles, String[] songsFiles) throws Exception {
            inbox = Trees.temp("inbox");
            songs = Trees.temp("songs");
            Trees.make(inbox, inboxFiles);
            Trees.make(songs, songsFiles);
        }

        void run(boolean deleteSource, String failOn) {
            new CopyRun(inbox, new FileTarget(songs, failOn), deleteSource, recorder.cancel, recorder).run();
        }
    }

    private static final String[] TWO_MAPS = {
        "A/info.dat=a-info", "A/song.egg=a-song", "A/covers/c.jpg=a-cover",
        "B/info.dat=b-info", "B/song.egg=b-song",
        ".tundrel-staging-99-1-1/info.dat=half",
    };
    private static final String[] NONE = {};

    static void run(Check check) throws Exception {
        check.suite("CopyRun");

        Setup s = new Setup(TWO_MAPS, NONE);
        s.run(true, null);
        check.equal("events of a full copy", Arrays.asList(
                "progress 1/2 A", "progress 2/2 B",
                "finished true 2 0 Перенесено в Song Beater: 2 карты"), s.recorder.events);
        check.equal("the maps arrive whole", Arrays.asList(
                "A/covers/c.jpg=a-cover", "A/info.dat=a-info", "A/song.egg=a-song",
                "B/info.dat=b-info", "B/song.egg=b-song"), Trees.read(s.songs));
        check.equal("the inbox keeps only the staging folder", Arrays.asList(
                ".tundrel-staging-99-1-1/info.dat=half"), Trees.read(s.inbox));

        s = new Setup(TWO_MAPS, NONE);
        s.run(false, null);
        check.equal("without delete the inbox stays as it was", 6, Trees.read(s.inbox).size());

        // A new map that fails half-way leaves nothing behind and stays in the inbox.
        s = new Setup(TWO_MAPS, NONE);
        s.run(true, "song.egg");
        check.equal("events when every map fails", Arrays.asList(
                "progress 1/2 A", "progress 2/2 B",
                "finished false 0 2 Перенесено 0 из 2, не удалось: 2 (A: нет места)"), s.recorder.events);
        check.equal("no half-copied map in the target", Collections.<String>emptyList(), Trees.read(s.songs));
        check.equal("failed maps stay in the inbox", 6, Trees.read(s.inbox).size());

        s = new Setup(TWO_MAPS, NONE);
        s.run(true, "c.jpg");
        check.equal("only the failing map is reported", "finished false 1 1 Перенесено 1 из 2, не удалось: 1 (A: нет места)",
                s.recorder.events.get(2));
        check.equal("the other map still arrives", Arrays.asList("B/info.dat=b-info", "B/song.egg=b-song"),
                Trees.read(s.songs));

        // A map already in the target is updated in place and kept when the update fails.
        s = new Setup(TWO_MAPS, new String[] {"A/info.dat=old", "A/extra.txt=mine"});
        s.run(true, null);
        check.equal("an existing map is overwritten file by file", Arrays.asList(
                "A/covers/c.jpg=a-cover", "A/extra.txt=mine", "A/info.dat=a-info", "A/song.egg=a-song",
                "B/info.dat=b-info", "B/song.egg=b-song"), Trees.read(s.songs));
        s = new Setup(TWO_MAPS, new String[] {"A/info.dat=old"});
        s.run(true, "song.egg");
        check.equal("a failed update keeps the map that was there, a failed new one goes",
                Arrays.asList("A/covers/", "A/info.dat=a-info"), Trees.read(s.songs));

        // Cancelling while the second of three maps copies.
        s = new Setup(new String[] {"A/info.dat=a", "B/info.dat=b", "C/info.dat=c"}, NONE);
        s.recorder.cancelAt = 2;
        s.run(true, null);
        check.equal("events of a cancelled copy", Arrays.asList(
                "progress 1/3 A", "progress 2/3 B",
                "finished false 1 0 Перенос остановлен: перенесено 1 из 3"), s.recorder.events);
        check.equal("the cancelled map is taken back, the next never starts", Arrays.asList("A/info.dat=a"),
                Trees.read(s.songs));
        check.equal("what was not copied stays in the inbox", Arrays.asList("B/info.dat=b", "C/info.dat=c"),
                Trees.read(s.inbox));

        s = new Setup(new String[] {".tundrel-staging-1-1-1/x=1", "loose.txt=1"}, NONE);
        s.run(true, null);
        check.equal("an inbox without maps", Arrays.asList(
                "finished true 0 0 Во «входящей» папке нет карт для Song Beater"), s.recorder.events);

        s = new Setup(NONE, NONE);
        Files.delete(s.inbox.toPath());
        s.run(true, null);
        check.that("a missing inbox fails: " + s.recorder.events,
                s.recorder.events.size() == 1 && s.recorder.events.get(0).startsWith("finished false 0 0 Нет «входящей» папки"));

        // Files larger than one buffer arrive byte for byte.
        s = new Setup(NONE, NONE);
        final byte[] big = new byte[300000];
        new Random(7).nextBytes(big);
        Files.createDirectories(new File(s.inbox, "Big").toPath());
        Files.write(new File(s.inbox, "Big/song.egg").toPath(), big);
        s.run(true, null);
        check.that("a large file is copied exactly",
                Arrays.equals(big, Files.readAllBytes(new File(s.songs, "Big/song.egg").toPath())));
    }
}
