"""ISO base media files (MP4): read the box structure, change the movie box, write the file again.

The movie box ('moov') is read into memory as a tree of boxes; every other top-level box (the media data
above all) stays in the input file and is copied into the output as it is. When the movie box changes size or
moves, the chunk offsets of every track ('stco', 'co64') follow the media data they point into; a 32-bit
table whose offsets no longer fit becomes a 64-bit one. Boxes of any size are read and written, with 64-bit
sizes where 32 bits do not suffice.

Nothing is ever written to the input: the output goes to a temporary file beside it, which replaces the output
path only once it is complete. Faults in the input raise BoxError with a message that names the box and its
offset.
"""

import errno
import os
import struct
import tempfile

MAX32 = 0xFFFFFFFF

# Boxes whose payload is a sequence of boxes, and the number of bytes that come before the first child.
CONTAINERS = {
    b"moov": 0, b"trak": 0, b"mdia": 0, b"minf": 0, b"stbl": 0, b"edts": 0, b"dinf": 0, b"udta": 0,
    b"mvex": 0, b"sinf": 0, b"schi": 0, b"tref": 0,
    b"stsd": 8,  # version, flags, entry count
    b"dref": 8,
}
# Sample entries of audio and video tracks: their fixed fields, then boxes.
AUDIO_ENTRY_FIELDS = 28
VIDEO_ENTRY_FIELDS = 78


class BoxError(Exception):
    """A fault in the input file, or a change that cannot be made."""


def fourcc(text):
    """A box type from text: at most four characters, padded with spaces."""
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if not 1 <= len(raw) <= 4:
        raise BoxError("a box type has one to four characters: %r" % (text,))
    return raw.ljust(4, b" ")


def type_name(box_type):
    return box_type.decode("latin-1")


class Box:
    """One box. A container holds `prefix` (its fixed fields) and `children`; a leaf holds `payload`.
    `usertype` is the 16-byte extended type of a 'uuid' box. `large` keeps the 64-bit size form of a box
    that was read in it; a box that does not fit 32 bits gets it anyway."""

    def __init__(self, box_type, payload=b"", children=None, prefix=b"", usertype=None, large=False):
        self.type = fourcc(box_type)
        self.payload = payload
        self.children = children
        self.prefix = prefix
        self.usertype = usertype
        self.large = large
        if self.type == b"uuid" and (usertype is None or len(usertype) != 16):
            raise BoxError("a 'uuid' box needs a 16-byte extended type")

    def is_container(self):
        return self.children is not None

    def body(self):
        if self.children is None:
            return bytes(self.payload)
        return bytes(self.prefix) + b"".join(child.serialize() for child in self.children)

    def serialize(self):
        body = self.body()
        extra = self.usertype if self.type == b"uuid" else b""
        size = 8 + len(extra) + len(body)
        if self.large or size > MAX32:
            header = struct.pack(">I4sQ", 1, self.type, size + 8)
        else:
            header = struct.pack(">I4s", size, self.type)
        return header + extra + body

    def size(self):
        return len(self.serialize())

    # Navigation.
    def find_all(self, box_type):
        wanted = fourcc(box_type)
        return [child for child in (self.children or []) if child.type == wanted]

    def find(self, box_type):
        found = self.find_all(box_type)
        return found[0] if found else None

    def path(self, *types):
        box = self
        for box_type in types:
            box = box.find(box_type) if box is not None else None
        return box

    def walk(self):
        yield self
        for child in self.children or []:
            yield from child.walk()

    def replace_or_append(self, box):
        """Puts box in place of the first child of its type (and its extended type), else at the end."""
        for i, child in enumerate(self.children):
            if child.type == box.type and child.usertype == box.usertype:
                self.children[i] = box
                return
        self.children.append(box)


def full_box(box_type, version, flags, payload):
    """A leaf full box: version (8 bits) and flags (24 bits) before its payload."""
    return Box(box_type, struct.pack(">I", (version << 24) | flags) + payload)


# Reading.

def _read_header(data, offset, end, where):
    """(type, header size, box size, usertype) of the box at offset in data[:end]; box size 0 means 'to the
    end'."""
    if end - offset < 8:
        raise BoxError("truncated box header at offset %d%s: %d bytes left, a header needs 8"
                       % (offset, where, end - offset))
    size, box_type = struct.unpack_from(">I4s", data, offset)
    header = 8
    if size == 1:
        if end - offset < 16:
            raise BoxError("truncated 64-bit box size of '%s' at offset %d%s" % (type_name(box_type), offset, where))
        size = struct.unpack_from(">Q", data, offset + 8)[0]
        header = 16
    elif size == 0:
        size = end - offset
    usertype = None
    if box_type == b"uuid":
        if end - offset < header + 16:
            raise BoxError("truncated 'uuid' box header at offset %d%s" % (offset, where))
        usertype = bytes(data[offset + header:offset + header + 16])
        header += 16
    if size < header:
        raise BoxError("box '%s' at offset %d%s declares %d bytes, less than its own header"
                       % (type_name(box_type), offset, where, size))
    if offset + size > end:
        raise BoxError("box '%s' at offset %d%s declares %d bytes, past the end of its parent (%d bytes left)"
                       % (type_name(box_type), offset, where, size, end - offset))
    return box_type, header, size, usertype


def parse_boxes(data, offset, end, base, context, handler=None):
    """The boxes in data[offset:end]; base is the file offset of data[0] (for messages), handler the handler
    type of the track they belong to (to read its sample entries)."""
    boxes = []
    while offset < end:
        box_type, header, size, usertype = _read_header(data, offset, end, " (in %s)" % context)
        large = header - (16 if box_type == b"uuid" else 0) == 16
        body_start, body_end = offset + header, offset + size
        track_handler = _find_handler(data, body_start, body_end) if box_type == b"trak" else handler
        boxes.append(
            _parse_box(data, box_type, body_start, body_end, usertype, large, base, context, track_handler))
        offset = body_end
    return boxes


def _parse_box(data, box_type, start, end, usertype, large, base, context, handler):
    where = context + "/" + type_name(box_type)
    prefix_size = CONTAINERS.get(box_type)
    if box_type == b"meta":
        # A full box in ISO files; QuickTime's variant has no version and flags before its first child.
        prefix_size = 0 if end - start >= 8 and data[start + 4:start + 8] == b"hdlr" else 4
    if prefix_size is not None:
        if end - start < prefix_size:
            raise BoxError("box '%s' at offset %d is too short for its fields" % (where, base + start))
        prefix = bytes(data[start:start + prefix_size])
        children = parse_boxes(data, start + prefix_size, end, base, where, handler)
        if box_type == b"stsd":
            children = [_sample_entry(child, where, handler) for child in children]
        return Box(box_type, children=children, prefix=prefix, usertype=usertype, large=large)
    return Box(box_type, payload=bytes(data[start:end]), usertype=usertype, large=large)


def _sample_entry(entry, context, handler):
    """A sample entry read as a leaf becomes a container of its fixed fields and boxes when it is an audio or
    video entry whose rest parses as boxes; otherwise it stays a leaf, carried unchanged."""
    payload = entry.payload
    if handler == b"soun" and len(payload) >= AUDIO_ENTRY_FIELDS:
        fields = AUDIO_ENTRY_FIELDS
        version = struct.unpack_from(">H", payload, 8)[0]
        fields += {1: 16, 2: 36}.get(version, 0)
    elif handler == b"vide" and len(payload) >= VIDEO_ENTRY_FIELDS:
        fields = VIDEO_ENTRY_FIELDS
    else:
        return entry
    if fields > len(payload):
        return entry
    try:
        children = parse_boxes(payload, fields, len(payload), 0, context)
    except BoxError:
        return entry
    return Box(entry.type, children=children, prefix=payload[:fields], usertype=entry.usertype,
               large=entry.large)


class TopBox:
    """A top-level box of the input file: where it is and how large it is."""

    def __init__(self, box_type, offset, size, header, usertype):
        self.type = box_type
        self.offset = offset
        self.size = size
        self.header = header
        self.usertype = usertype

    @property
    def end(self):
        return self.offset + self.size


class MovieFile:
    """An ISO base media file: its top-level boxes and its movie box as a tree."""

    def __init__(self, path):
        self.path = path
        self.file_size = os.path.getsize(path)
        self.top = []
        with open(path, "rb") as f:
            offset = 0
            while offset < self.file_size:
                f.seek(offset)
                box_type, header, size, usertype = self._top_header(f.read(32), offset)
                self.top.append(TopBox(box_type, offset, size, header, usertype))
                offset += size
            movies = [box for box in self.top if box.type == b"moov"]
            if not movies:
                raise BoxError("no movie box ('moov') in %s" % path)
            if len(movies) > 1:
                raise BoxError("%d movie boxes ('moov') in %s" % (len(movies), path))
            if any(box.type in (b"moof", b"mfra") for box in self.top):
                raise BoxError("fragmented files (with 'moof' boxes) are not supported")
            self.moov_entry = movies[0]
            f.seek(self.moov_entry.offset)
            raw = f.read(self.moov_entry.size)
        if len(raw) != self.moov_entry.size:
            raise BoxError("the file ended while reading the movie box")
        self.moov = self._parse_movie(raw)

    def _top_header(self, head, offset):
        left = self.file_size - offset
        if left < 8 or len(head) < 8:
            raise BoxError("truncated box header at offset %d: %d bytes left, a header needs 8" % (offset, left))
        size, box_type = struct.unpack_from(">I4s", head, 0)
        header = 8
        if size == 1:
            if left < 16:
                raise BoxError("truncated 64-bit box size of '%s' at offset %d" % (type_name(box_type), offset))
            size = struct.unpack_from(">Q", head, 8)[0]
            header = 16
        elif size == 0:
            size = left
        usertype = None
        if box_type == b"uuid":
            if left < header + 16:
                raise BoxError("truncated 'uuid' box header at offset %d" % offset)
            usertype = head[header:header + 16]
            header += 16
        if size < header:
            raise BoxError("box '%s' at offset %d declares %d bytes, less than its own header"
                           % (type_name(box_type), offset, size))
        if size > left:
            raise BoxError("box '%s' at offset %d declares %d bytes, past the end of the file (%d bytes left)"
                           % (type_name(box_type), offset, size, left))
        return box_type, header, size, usertype

    def _parse_movie(self, raw):
        entry = self.moov_entry
        moov = Box(b"moov", children=parse_boxes(raw, entry.header, entry.size, entry.offset, "moov"),
                   large=entry.header == 16)
        return moov

    # Tracks.
    def tracks(self):
        return self.moov.find_all("trak")

    def track_by_id(self, track_id):
        for trak in self.tracks():
            if track_id_of(trak) == track_id:
                return trak
        return None

    def write(self, out_path, moov_first=False):
        """Writes the file with the current movie box to out_path (see write_movie_file)."""
        write_movie_file(self, out_path, moov_first)


def _find_handler(raw, start, end):
    """The handler type in trak/mdia/hdlr of the track in raw[start:end], or None."""
    def child(box_type, lo, hi):
        offset = lo
        while hi - offset >= 8:
            size, kind = struct.unpack_from(">I4s", raw, offset)
            header = 8
            if size == 1 and hi - offset >= 16:
                size = struct.unpack_from(">Q", raw, offset + 8)[0]
                header = 16
            elif size == 0:
                size = hi - offset
            if size < header or offset + size > hi:
                return None
            if kind == box_type:
                return offset + header, offset + size
            offset += size
        return None

    mdia = child(b"mdia", start, end)
    hdlr = mdia and child(b"hdlr", *mdia)
    if not hdlr or hdlr[1] - hdlr[0] < 12:
        return None
    return bytes(raw[hdlr[0] + 8:hdlr[0] + 12])


def track_id_of(trak):
    tkhd = trak.find("tkhd")
    if tkhd is None or len(tkhd.payload) < 4:
        raise BoxError("a track without a valid track header ('tkhd')")
    version = tkhd.payload[0]
    offset = 4 + (16 if version == 1 else 8)
    if len(tkhd.payload) < offset + 4:
        raise BoxError("a track header ('tkhd') too short for its track ID")
    return struct.unpack_from(">I", tkhd.payload, offset)[0]


def handler_of(trak):
    hdlr = trak.path("mdia", "hdlr")
    if hdlr is None or len(hdlr.payload) < 12:
        return None
    return hdlr.payload[8:12]


def sample_entries(trak):
    stsd = trak.path("mdia", "minf", "stbl", "stsd")
    return list(stsd.children) if stsd is not None else []


# Chunk offsets.

def _chunk_tables(moov):
    for box in moov.walk():
        if box.type in (b"stco", b"co64") and not box.is_container():
            yield box


def _read_offsets(box):
    payload = box.payload
    if len(payload) < 8:
        raise BoxError("chunk offset box '%s' too short" % type_name(box.type))
    count = struct.unpack_from(">I", payload, 4)[0]
    width = 4 if box.type == b"stco" else 8
    if len(payload) < 8 + count * width:
        raise BoxError("chunk offset box '%s' declares %d entries, holds %d"
                       % (type_name(box.type), count, (len(payload) - 8) // width))
    fmt = ">%d%s" % (count, "I" if width == 4 else "Q")
    return list(struct.unpack_from(fmt, payload, 8))


def _write_offsets(box, offsets):
    flags = box.payload[:4]
    if max(offsets, default=0) > MAX32:
        box.type = b"co64"
        box.payload = flags + struct.pack(">I%dQ" % len(offsets), len(offsets), *offsets)
    elif box.type == b"stco":
        box.payload = flags + struct.pack(">I%dI" % len(offsets), len(offsets), *offsets)
    else:
        box.payload = flags + struct.pack(">I%dQ" % len(offsets), len(offsets), *offsets)


def _layout(movie, moov_size, moov_first):
    """The order of the output's top-level boxes and the output offset of each."""
    order = [box for box in movie.top if box is not movie.moov_entry]
    if moov_first:
        at = 0
        while at < len(order) and order[at].type in (b"ftyp", b"styp"):
            at += 1
        order.insert(at, movie.moov_entry)
    else:
        order.insert(movie.top.index(movie.moov_entry), movie.moov_entry)
    offsets = {}
    position = 0
    for box in order:
        offsets[id(box)] = position
        position += moov_size if box is movie.moov_entry else box.size
    return order, offsets, position


def _shift_table(movie, offsets):
    """(old start, old end, new start) of every top-level box but the movie box, in file order."""
    return [(box.offset, box.end, offsets[id(box)]) for box in movie.top if box is not movie.moov_entry]


def _map_offset(value, table):
    lo, hi = 0, len(table)
    while lo < hi:
        mid = (lo + hi) // 2
        if table[mid][1] <= value:
            lo = mid + 1
        else:
            hi = mid
    if lo < len(table) and table[lo][0] <= value < table[lo][1]:
        old_start, _, new_start = table[lo]
        return value - old_start + new_start
    raise BoxError("a chunk offset (%d) points outside the media data of the file" % value)


def relocate(movie, moov_first):
    """Updates the chunk offsets of the movie box for the output's layout; returns (order, offsets, size,
    serialized movie box)."""
    originals = [(box, _read_offsets(box), box.type, box.payload) for box in _chunk_tables(movie.moov)]
    moov_bytes = movie.moov.serialize()
    for _ in range(8):  # a table that grows to 64 bits grows the movie box: settle the layout
        order, offsets, total = _layout(movie, len(moov_bytes), moov_first)
        table = _shift_table(movie, offsets)
        for box, values, box_type, payload in originals:
            box.type, box.payload = box_type, payload
            _write_offsets(box, [_map_offset(v, table) for v in values])
        new_bytes = movie.moov.serialize()
        if len(new_bytes) == len(moov_bytes):
            return order, offsets, total, new_bytes
        moov_bytes = new_bytes
    raise BoxError("the chunk offsets could not be settled")


# Writing.

def _copy_bytes(src, dst, src_offset, dst_offset, length):
    """Copies length bytes in the kernel where it can, else through a buffer."""
    done = 0
    use_kernel = hasattr(os, "copy_file_range")
    while done < length:
        count = min(length - done, 1 << 30)
        n = 0
        if use_kernel:
            try:
                n = os.copy_file_range(src, dst, count, src_offset + done, dst_offset + done)
            except OSError as error:
                if error.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP):
                    raise
                use_kernel = False
                continue
        else:
            data = os.pread(src, min(count, 1 << 22), src_offset + done)
            n = os.pwrite(dst, data, dst_offset + done) if data else 0
        if n == 0:
            raise BoxError("the input file ended early (it changed while it was read?)")
        done += n


def copy_range(src, dst, src_offset, dst_offset, length):
    """Copies a byte range from one file descriptor to another, skipping the holes of a sparse input (the
    output is a fresh file, whose unwritten ranges read as zeros)."""
    end = src_offset + length
    position = src_offset
    while position < end:
        try:
            data = os.lseek(src, position, os.SEEK_DATA)
            hole = os.lseek(src, data, os.SEEK_HOLE)
        except OSError as error:
            if error.errno == errno.ENXIO:  # only a hole is left
                return
            data, hole = position, end  # the file system does not report holes
        if data >= end:
            return
        hole = min(hole, end)
        _copy_bytes(src, dst, data, dst_offset + (data - src_offset), hole - data)
        position = hole


def write_movie_file(movie, out_path, moov_first=False):
    """Writes the input's top-level boxes with the changed movie box into out_path: the movie box before the
    media data when moov_first (right after the file type box), else where it was. The output is made in a
    temporary file in the output's folder and renamed over out_path once complete."""
    order, offsets, total, moov_bytes = relocate(movie, moov_first)
    folder = os.path.dirname(os.path.abspath(out_path))
    fd, temp = tempfile.mkstemp(prefix=".ombra-", suffix=".mp4", dir=folder)
    try:
        src = os.open(movie.path, os.O_RDONLY)
        try:
            if os.fstat(src).st_size != movie.file_size:
                raise BoxError("the input file changed while it was read")
            for box in order:
                at = offsets[id(box)]
                if box is movie.moov_entry:
                    os.pwrite(fd, moov_bytes, at)
                else:
                    copy_range(src, fd, box.offset, at, box.size)
        finally:
            os.close(src)
        os.ftruncate(fd, total)
        os.fchmod(fd, 0o666 & ~_umask())
        os.close(fd)
        fd = -1
        os.replace(temp, out_path)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# Audio sample entries.

def audio_channel_count(entry):
    """The channel count of an audio sample entry: from the AAC decoder configuration in its 'esds' box when
    there is one (MP4 writers put 2 in the entry's own field for any AAC stream), else the entry's field."""
    if entry.is_container():
        esds = entry.find("esds")
        if esds is not None:
            channels = _esds_channels(esds.payload)
            if channels:
                return channels
        fields = entry.prefix
    else:
        fields = entry.payload
    if len(fields) >= 18:
        return struct.unpack_from(">H", fields, 16)[0]
    return 0


def _esds_channels(payload):
    """channelConfiguration of the AudioSpecificConfig inside an 'esds' payload (0 when not found)."""
    data = payload[4:]  # version and flags

    def descriptor(at):
        if at >= len(data):
            return None
        tag = data[at]
        length = 0
        at += 1
        for _ in range(4):
            if at >= len(data):
                return None
            byte = data[at]
            at += 1
            length = (length << 7) | (byte & 0x7F)
            if not byte & 0x80:
                break
        return tag, at, min(at + length, len(data))

    found = descriptor(0)
    if not found or found[0] != 0x03:
        return 0
    _, at, end = found
    if at + 3 > end:
        return 0
    flags = data[at + 2]
    at += 3
    if flags & 0x80:
        at += 2
    if flags & 0x40:
        if at >= end:
            return 0
        at += 1 + data[at]
    if flags & 0x20:
        at += 2
    found = descriptor(at)
    if not found or found[0] != 0x04:
        return 0
    _, at, end = found
    found = descriptor(at + 13)
    if not found or found[0] != 0x05 or found[2] - found[1] < 2:
        return 0
    _, at, end = found
    return _audio_specific_config_channels(data[at:end])


class _Bits:
    def __init__(self, data):
        self.data, self.position = data, 0

    def read(self, count):
        value = 0
        for _ in range(count):
            byte, bit = divmod(self.position, 8)
            if byte >= len(self.data):
                raise IndexError("past the end")
            value = (value << 1) | ((self.data[byte] >> (7 - bit)) & 1)
            self.position += 1
        return value


def _audio_specific_config_channels(config):
    """Channels of an AAC AudioSpecificConfig: from its channel configuration, or from its program config
    element when the configuration is 0 (ffmpeg writes one for layouts without a configuration of their own,
    four channels among them)."""
    bits = _Bits(config)
    try:
        object_type = bits.read(5)
        if object_type == 31:
            object_type = 32 + bits.read(6)
        if bits.read(4) == 15:
            bits.read(24)
        configuration = bits.read(4)
        if configuration:
            return {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 8}.get(configuration, 0)
        if object_type not in (1, 2, 3, 4, 6, 7):
            return 0
        bits.read(1)  # frame length
        if bits.read(1):  # depends on core coder
            bits.read(14)
        bits.read(1)  # extension
        # program_config_element
        bits.read(4 + 2 + 4)
        front, side, back = bits.read(4), bits.read(4), bits.read(4)
        lfe = bits.read(2)
        bits.read(3)  # associated data elements
        bits.read(4)  # valid coupling channel elements
        for field_bits in (4, 4, 3):  # mono mixdown, stereo mixdown, matrix mixdown
            if bits.read(1):
                bits.read(field_bits)
        channels = lfe
        for _ in range(front + side + back):
            channels += 2 if bits.read(1) else 1
            bits.read(4)
        return channels
    except IndexError:
        return 0


def handler_of_meta(meta):
    """The handler type of a metadata box ('meta'), or None."""
    hdlr = meta.find("hdlr")
    if hdlr is None or len(hdlr.payload) < 12:
        return None
    return hdlr.payload[8:12]
