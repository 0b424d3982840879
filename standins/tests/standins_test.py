"""The MP4Box and spatial-media stand-ins as the build installs them ($OMBRA_STANDINS_ROOT), checked from
outside: ffmpeg decodes every frame of their outputs to the same checksums as of their inputs, ffprobe reads the
spherical side data, AtomicParsley walks the boxes. Inputs: files made by ffmpeg with the movie box after the
media data and before it, files over 4 GB (sparse) with 64-bit box sizes and 64-bit chunk offsets, and broken
files, which must fail with a message and a non-zero exit, leaving the input as it was and no output behind.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("OMBRA_STANDINS_ROOT", "")
MP4BOX = os.path.join(ROOT, "MP4Box")
INJECTOR = os.path.join(ROOT, "Data", "spatial-media-2.0", "spatialmedia")
GAP = (4 << 30) + 12345  # puts the media data past 4 GB
MEDIA_END = (1 << 32) - 10000  # where the media data ends in the file with 32-bit offsets just below 4 GB
DOCUMENT = b"<ombra>\n <audio>\n  <AudioChannelConfiguration value=\"qln_8a\" />\n </audio>\n</ombra>\n"


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def mp4box(*args):
    return run([MP4BOX] + list(args))


def inject(*args):
    return run([sys.executable, INJECTOR] + list(args))


def frame_checksums(path):
    """ffmpeg's checksum of every decoded video frame and audio packet, timestamps included."""
    result = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"])
    if result.returncode != 0:
        raise AssertionError("ffmpeg cannot decode %s: %s" % (path, result.stderr))
    return [line for line in result.stdout.splitlines() if not line.startswith("#")]


def atoms(path):
    """AtomicParsley's tree: (depth, name, offset, size) per box."""
    out = run(["AtomicParsley", path, "-T"]).stdout.replace("\ufeff", "")
    tree = []
    for line in out.splitlines():
        m = re.match(r"^( *)Atom (uuid=[0-9a-f-]+|.{4}) @ (\d+) of size: (\d+)", line)
        if m:
            spaces = len(m.group(1))
            tree.append((0 if spaces == 0 else (spaces - 1) // 4, m.group(2), int(m.group(3)), int(m.group(4))))
    return tree


def paths(tree):
    """'moov/trak[1]/meta/xml ' style paths of the boxes, in order, with their offsets and sizes."""
    stack, counts, out = [], [{}], []
    for depth, name, offset, size in tree:
        del stack[depth:]
        del counts[depth + 1:]
        n = counts[depth].get(name, 0) + 1
        counts[depth][name] = n
        stack.append(name if name != "trak" else "trak[%d]" % n)
        counts.append({})
        out.append(("/".join(stack), offset, size))
    return out


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# A small box walker of the tests' own, independent of the module under test, to build fixtures.
def read_boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    out, at = [], start
    while at < end:
        size, kind = struct.unpack_from(">I4s", data, at)
        header = 8
        if size == 1:
            size, header = struct.unpack_from(">Q", data, at + 8)[0], 16
        out.append([kind, data[at + header:at + size]])
        at += size
    return out


def write_box(kind, payload, large=False):
    if large:
        return struct.pack(">I4sQ", 1, kind, len(payload) + 16) + payload
    return struct.pack(">I4s", len(payload) + 8, kind) + payload


def with_wide_offsets(moov, shift):
    """The movie box with every 'stco' turned into a 'co64' whose offsets are moved by shift."""
    def rebuild(kind, payload):
        if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
            return write_box(kind, b"".join(rebuild(k, p) for k, p in read_boxes(payload)))
        if kind == b"stco":
            count = struct.unpack_from(">I", payload, 4)[0]
            offsets = struct.unpack_from(">%dI" % count, payload, 8)
            return write_box(b"co64", payload[:4] + struct.pack(">I%dQ" % count, count,
                                                                    *[o + shift for o in offsets]))
        return write_box(kind, payload)
    return rebuild(b"moov", moov)


class Fixtures:
    folder = None

    @classmethod
    def make(cls):
        if cls.folder:
            return
        for tool in ("ffmpeg", "ffprobe", "AtomicParsley"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed (scripts/bootstrap.sh test installs it)" % tool)
        if not os.path.isfile(MP4BOX):
            raise AssertionError("no MP4Box stand-in at %s: build the target ombra_standins" % MP4BOX)
        cls.folder = tempfile.mkdtemp(prefix="ombra-standins-")
        f = cls.folder
        # The movie box after the media data (ffmpeg's default) and before it (faststart); two AAC tracks of
        # 4 and 2 channels beside the video.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x160:rate=25",
                        "-f", "lavfi", "-i", "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*400*t)|"
                        "0.2*sin(2*PI*500*t)|0.2*sin(2*PI*600*t):s=48000",
                        "-f", "lavfi", "-i", "aevalsrc=0.2*sin(2*PI*700*t)|0.2*sin(2*PI*800*t):s=48000",
                        "-map", "0", "-map", "1", "-map", "2", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-channel_layout:a:0", "4.0", os.path.join(f, "after.mp4")], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(f, "after.mp4"), "-map", "0", "-c", "copy",
                        "-movflags", "+faststart", os.path.join(f, "before.mp4")], check=True)
        with open(os.path.join(f, "before.mp4"), "rb") as src:
            data = src.read()
        top = read_boxes(data)
        kinds = [k for k, _ in top]
        assert kinds.index(b"moov") < kinds.index(b"mdat"), kinds
        # Over 4 GB, movie box first: a first, empty media data box of GAP bytes in its 64-bit form (a hole on
        # disk) before the media data, so that every chunk offset needs 64 bits.
        moov = dict(top)[b"moov"]
        head = b"".join(write_box(k, p) for k, p in top if k == b"ftyp")
        media = b"".join(write_box(k, p) for k, p in top if k not in (b"ftyp", b"moov"))
        new_moov = with_wide_offsets(moov, 0)
        shift = len(head) + len(new_moov) + GAP - (len(data) - len(media))
        new_moov = with_wide_offsets(moov, shift)
        with open(os.path.join(f, "huge_before.mp4"), "wb") as out:
            out.write(head + new_moov + struct.pack(">I4sQ", 1, b"mdat", GAP))
            out.seek(len(head) + len(new_moov) + GAP)
            out.write(media)
        # Nearly 4 GB, movie box last: the media data box in its 64-bit form, a hole before the media, whose
        # chunk offsets are just below 4 GB: a larger movie box moved before them pushes them past 32 bits.
        with open(os.path.join(f, "after.mp4"), "rb") as src:
            data = src.read()
        top = read_boxes(data)
        mdat = dict(top)[b"mdat"]
        head = b"".join(write_box(k, p) for k, p in top if k in (b"ftyp", b"free"))
        old_mdat_payload_at = data.index(b"mdat") + 4
        pad = MEDIA_END - len(mdat) - (len(head) + 16)
        new_mdat_payload_at = len(head) + 16 + pad
        moov = dict(top)[b"moov"]

        def shifted(kind, payload):
            if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
                return write_box(kind, b"".join(shifted(k, p) for k, p in read_boxes(payload)))
            if kind == b"stco":
                count = struct.unpack_from(">I", payload, 4)[0]
                offsets = struct.unpack_from(">%dI" % count, payload, 8)
                moved = [o - old_mdat_payload_at + new_mdat_payload_at for o in offsets]
                return write_box(b"stco", payload[:4] + struct.pack(">I%dI" % count, count, *moved))
            return write_box(kind, payload)

        with open(os.path.join(f, "huge_after.mp4"), "wb") as out:
            out.write(head + struct.pack(">I4sQ", 1, b"mdat", 16 + pad + len(mdat)))
            out.seek(new_mdat_payload_at)
            out.write(mdat)
            out.write(shifted(b"moov", moov))
        with open(os.path.join(f, "doc.xml"), "wb") as out:
            out.write(DOCUMENT)
        cls.checksums = {name: frame_checksums(os.path.join(f, name))
                         for name in ("after.mp4", "before.mp4", "huge_before.mp4", "huge_after.mp4")}
        assert cls.checksums["huge_before.mp4"] == cls.checksums["before.mp4"]
        assert cls.checksums["huge_after.mp4"] == cls.checksums["after.mp4"]

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)


def tearDownModule():
    if Fixtures.folder:
        shutil.rmtree(Fixtures.folder, ignore_errors=True)


class Mp4Box(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixtures.make()

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="ombra-mp4box-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def test_version(self):
        result = mp4box("-version")
        self.assertEqual(result.returncode, 0)
        self.assertIn("MP4Box", result.stdout)

    def test_metadata_boxes_on_the_movie_and_a_track_with_the_movie_box_moved_first(self):
        doc = Fixtures.path("doc.xml")
        for name in ("after.mp4", "before.mp4", "huge_before.mp4", "huge_after.mp4"):
            with self.subTest(input=name):
                source = Fixtures.path(name)
                before = digest(source)
                out = os.path.join(self.out, name)
                result = mp4box("-noprog", "-set-meta", "corv:tk=0", "-set-xml", doc + ":tk=0", "-set-meta",
                                "corv:tk=3", "-set-xml", doc + ":tk=3", "-out", out, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, r"Saving to .*secs Interleaving")
                self.assertEqual(digest(source), before, "the input changed")
                self.assertEqual(frame_checksums(out), Fixtures.checksums[name])
                boxes = paths(atoms(out))
                names = [p for p, _, _ in boxes]
                top = [p for p in names if "/" not in p]
                self.assertLess(top.index("moov"), top.index("mdat"), top)
                for holder in ("moov", "moov/trak[3]"):
                    self.assertIn(holder + "/meta/hdlr", names)
                    self.assertIn(holder + "/meta/xml ", names)
                self.assertNotIn("moov/trak[2]/meta", names)
                with open(out, "rb") as f:
                    data = f.read(1 << 20)
                self.assertEqual(data.count(b"xml \0\0\0\0" + DOCUMENT), 2)
                self.assertEqual(data.count(b"hdlr\0\0\0\0\0\0\0\0corv"), 2)
                if name.startswith("huge"):
                    self.assertGreater(os.path.getsize(out), MEDIA_END)
                    self.assertIn("co64" if name == "huge_before.mp4" else "stco",
                                  [p.rsplit("/", 1)[-1] for p in names])

    def test_offsets_grow_to_64_bits_when_the_movie_box_moves_before_4_gb_of_media(self):
        out = os.path.join(self.out, "moved.mp4")
        large = os.path.join(self.out, "large.xml")
        with open(large, "wb") as f:
            f.write(b"<ombra>" + b" " * 100000 + b"</ombra>")
        result = mp4box("-noprog", "-set-meta", "corv:tk=0", "-set-xml", large + ":tk=0", "-out", out,
                        Fixtures.path("huge_after.mp4"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(frame_checksums(out), Fixtures.checksums["after.mp4"])
        leaves = [p.rsplit("/", 1)[-1] for p, _, _ in paths(atoms(out))]
        self.assertEqual(leaves.count("co64"), 3)
        self.assertEqual(leaves.count("stco"), 0)

    def test_refuses_bad_arguments(self):
        source = Fixtures.path("after.mp4")
        rows = [
            (["-set-meta", "corv:tk=9", "-out", "x.mp4", source], "no track with ID 9"),
            (["-set-meta", "corv", "-out", "x.mp4", source], "-set-meta expects VALUE:tk=TRACK"),
            (["-set-meta", "corv:tk=0", "-set-xml", "/nowhere.xml:tk=0", "-out", "x.mp4", source], "cannot read"),
            (["-set-xml", Fixtures.path("doc.xml") + ":tk=2", "-out", "x.mp4", source], "before -set-meta"),
            (["-frobnicate", source], "unknown option"),
            (["-out", "x.mp4"], "exactly one input"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                result = run([MP4BOX] + args, cwd=self.out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(self.out), [])


class Injector(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixtures.make()

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="ombra-injector-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def probe(self, path):
        result = run(["ffprobe", "-v", "error", "-show_entries",
                      "stream=codec_type,channels:stream_side_data=side_data_type,projection,type",
                      "-of", "compact=p=0:nk=1", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_spherical_metadata_from_outside(self):
        rows = [  # stereo option, projection, ffprobe's stereo type, stereo mode and projection in the document
            ("none", "full", "2D", "mono", "equirectangular"),
            ("top-bottom", "half", "top and bottom", "top-bottom", "half_equirectangular"),
            ("left-right", "full", "side by side", "left-right", "equirectangular"),
        ]
        for name in ("after.mp4", "before.mp4", "huge_before.mp4"):
            for stereo, projection, probed, mode, projection_type in rows:
                with self.subTest(input=name, stereo=stereo, projection=projection):
                    source = Fixtures.path(name)
                    before = digest(source) if not name.startswith("huge") else None
                    out = os.path.join(self.out, "out.mp4")
                    result = inject("-i", "-s", stereo, "--equirectangular-projection", projection, source, out,
                                    "--ombra-xml", Fixtures.path("doc.xml"), "--ombra-track-layout", "4+4+2")
                    self.assertEqual(result.returncode, 1, result.stdout)  # the fixture has tracks of 4 and 2
                    self.assertIn("4+4+2 needs audio tracks of 4, 4 and 2 channels; the file has 4, 2",
                                  result.stderr)
                    result = inject("-i", "-s", stereo, "--equirectangular-projection", projection, source, out,
                                    "--ombra-xml", Fixtures.path("doc.xml"))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("Saved file settings", result.stdout)
                    if before:
                        self.assertEqual(digest(source), before)
                    self.assertEqual(frame_checksums(out), Fixtures.checksums[name])
                    probe = self.probe(out)
                    self.assertIn("Spherical Mapping|equirectangular", probe)
                    self.assertIn("Stereo 3D|" + probed, probe)
                    boxes = paths(atoms(out))
                    uuid = [b for b in boxes if b[0] == "moov/trak[1]/uuid=ffcc8263-f855-4a93-8814-587a02521fdd"]
                    self.assertEqual(len(uuid), 1, [p for p, _, _ in boxes])
                    with open(out, "rb") as f:
                        f.seek(uuid[0][1] + 24)
                        document = f.read(uuid[0][2] - 24).decode()
                    self.assertIn("<GSpherical:ProjectionType>%s</GSpherical:ProjectionType>" % projection_type,
                                  document)
                    self.assertIn("<GSpherical:StereoMode>%s</GSpherical:StereoMode>" % mode, document)
                    names = [p for p, _, _ in boxes]
                    self.assertIn("moov/meta/xml ", names)
                    self.assertFalse(any(p.endswith("SA3D") for p in names))
                    os.unlink(out)

    def test_spatial_audio_box_on_the_first_audio_track(self):
        out = os.path.join(self.out, "out.mp4")
        result = inject("-ai", "-s", "none", "--equirectangular-projection", "full", Fixtures.path("after.mp4"), out)
        self.assertEqual(result.returncode, 0, result.stderr)
        boxes = paths(atoms(out))
        sa3d = [b for b in boxes if b[0].endswith("/SA3D")]
        self.assertEqual([p for p, _, _ in sa3d], ["moov/trak[2]/mdia/minf/stbl/stsd/mp4a/SA3D"])
        with open(out, "rb") as f:
            f.seek(sa3d[0][1])
            box = f.read(sa3d[0][2])
        # version 0, periphonic, order 1, ACN, SN3D, 4 channels mapped 0 1 2 3
        self.assertEqual(box[8:], struct.pack(">BBIBBI4I", 0, 0, 1, 0, 0, 4, 0, 1, 2, 3))
        self.assertEqual(frame_checksums(out), Fixtures.checksums["after.mp4"])

    def test_refusals_leave_no_output(self):
        source = Fixtures.path("after.mp4")
        stereo_first = os.path.join(self.out, "stereo_first.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-map", "0:v", "-map", "0:a:1", "-c", "copy",
                        stereo_first], check=True)
        rows = [
            (["-ai", stereo_first, "o.mp4"], "first-order ambiX needs a 4-channel audio track; track 2 has 2"),
            (["-i", source, source], "input and output must not be the same file"),
            (["-i", "--ombra-xml", "/nowhere.xml", source, "o.mp4"], "cannot read /nowhere.xml"),
            (["-i", "--ombra-track-layout", "ambiX_4", source, "o.mp4"], "ambiX_4 needs one audio track"),
            (["-s", "none", source, "o.mp4"], "nothing to do without -i"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                before = digest(source)
                result = run([sys.executable, INJECTOR] + args, cwd=self.out)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertEqual(digest(source), before)
                self.assertEqual(sorted(os.listdir(self.out)), ["stereo_first.mp4"])


class BadInput(unittest.TestCase):
    """Broken files: both tools fail with a message naming the fault, exit 1, and leave everything as it was."""

    @classmethod
    def setUpClass(cls):
        Fixtures.make()

    def test_broken_files(self):
        with open(Fixtures.path("after.mp4"), "rb") as f:
            good = f.read()
        moov_at = good.index(b"moov") - 4
        mdat_at = good.index(b"mdat") - 4
        rows = {
            # a file that ends inside a box header
            "truncated_header": (good + b"\0\0\0", "truncated box header at offset %d" % len(good)),
            # a file cut inside its movie box
            "truncated_moov": (good[:moov_at + 100], "box 'moov' at offset %d declares" % moov_at),
            # the media data declares more than there is
            "size_past_end": (good[:mdat_at] + struct.pack(">I", len(good)) + good[mdat_at + 4:],
                              "box 'mdat' at offset %d declares %d bytes, past the end" % (mdat_at, len(good))),
            # a 64-bit size of more than 4 GB in a small file
            "large_size_past_end": (good[:mdat_at] + struct.pack(">I4sQ", 1, b"mdat", 5 << 30) +
                                    good[mdat_at + 8:], "declares %d bytes, past the end" % (5 << 30)),
            # a box smaller than its own header
            "size_below_header": (good[:mdat_at] + struct.pack(">I", 4) + good[mdat_at + 4:],
                                  "less than its own header"),
            # a box inside the movie box that runs past its parent
            "child_past_parent": (good[:moov_at + 8] + struct.pack(">I", 1 << 20) + good[moov_at + 12:],
                                  "past the end of its parent"),
            "no_moov": (good[:moov_at], "no movie box"),
        }
        folder = tempfile.mkdtemp(prefix="ombra-bad-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, (data, message) in rows.items():
            source = os.path.join(folder, name + ".mp4")
            with open(source, "wb") as f:
                f.write(data)
            for tool, args in (("MP4Box", [MP4BOX, "-noprog", "-set-meta", "corv:tk=0", "-out",
                                           os.path.join(folder, "out.mp4"), source]),
                               ("injector", [sys.executable, INJECTOR, "-ai", source,
                                             os.path.join(folder, "out.mp4")])):
                with self.subTest(file=name, tool=tool):
                    result = run(args)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                    with open(source, "rb") as f:
                        self.assertEqual(f.read(), data)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(n + ".mp4" for n in rows if
                                                                        os.path.exists(os.path.join(folder, n + ".mp4"))))


if __name__ == "__main__":
    unittest.main()
