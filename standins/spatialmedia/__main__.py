"""The suite's spatial-media metadata injector, run as `python3 <this folder> ...`:

  -i INPUT OUTPUT          writes OUTPUT: INPUT with the Spherical Video V1 metadata (a 'uuid' box of the RDF/XML
                           document) in its first video track
  -a                       also marks the first audio track as first-order ambiX (an 'SA3D' box: periphonic,
                           order 1, ACN, SN3D, channels 0 1 2 3); the track must have 4 channels ("-ai" = -a -i)
  -s MODE                  stereo mode of the video: none (mono), top-bottom or left-right
  --equirectangular-projection full|half   360 (equirectangular) or 180 degrees (half_equirectangular)
  --ombra-xml FILE         stores FILE as the encoder metadata document: the movie's metadata box (handler
                           "corv") gets it as its 'xml ' box
  --ombra-track-layout L   the audio tracks' layout: "4+4+2" (the 8-channel mix in two 4-channel tracks and the
                           head-locked pair; their channel-layout documents say what they carry) or "ambiX_4"
                           (one 4-channel first-order ambiX track, marked as -a does); the file must match it

Prints what it stored and "Saved file settings", exit 0; on a fault the reason on the standard error stream and
exit 1, with the input untouched and no output made. Input and output must not be the same file.
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
try:
    import ombra_isobmff as iso
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "isobmff"))
    import ombra_isobmff as iso

SPHERICAL_V1_UUID = bytes.fromhex("ffcc8263f8554a938814587a02521fdd")
ENCODER_METADATA_HANDLER = b"corv"


def spherical_xml(stereo, full_projection):
    """The Spherical Video V1 document (the encoder writes the same text into its Matroska tags)."""
    mode = {"top-bottom": "top-bottom", "left-right": "left-right"}.get(stereo, "mono")
    projection = "equirectangular" if full_projection else "half_equirectangular"
    return ("<?xml version=\"1.0\"?>\n"
            "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
            "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
            "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
            "  <GSpherical:StitchingSoftware>Corvana 360 Sonodesk</GSpherical:StitchingSoftware>\n"
            "  <GSpherical:ProjectionType>" + projection + "</GSpherical:ProjectionType>\n"
            "  <GSpherical:StereoMode>" + mode + "</GSpherical:StereoMode>\n"
            "</rdf:SphericalVideo>")


def sa3d_box(channels=4, order=1):
    payload = struct.pack(">BBIBBI", 0, 0, order, 0, 0, channels) + b"".join(
        struct.pack(">I", c) for c in range(channels))
    return iso.Box("SA3D", payload)


def tracks_with(movie, handler):
    return [trak for trak in movie.tracks() if iso.handler_of(trak) == handler]


def audio_entry(trak):
    """The first sample entry of an audio track, as a box with children."""
    entries = iso.sample_entries(trak)
    if not entries or not entries[0].is_container():
        raise iso.BoxError("audio track %d has no sample entry that can carry boxes" % iso.track_id_of(trak))
    return entries[0]


def mark_ambix(trak, report):
    entry = audio_entry(trak)
    channels = iso.audio_channel_count(entry)
    if channels != 4:
        raise iso.BoxError("first-order ambiX needs a 4-channel audio track; track %d has %d channels"
                           % (iso.track_id_of(trak), channels))
    entry.replace_or_append(sa3d_box())
    report.append("Spatial audio: first-order ambiX (ACN, SN3D) on track %d" % iso.track_id_of(trak))


def inject(movie, options, report):
    videos = tracks_with(movie, b"vide")
    if not videos:
        raise iso.BoxError("no video track to carry the spherical video metadata")
    document = spherical_xml(options.stereo, options.equirectangular_projection == "full").encode("utf-8")
    videos[0].replace_or_append(iso.Box("uuid", document, usertype=SPHERICAL_V1_UUID))
    report.append("Spherical video: %s, stereo mode %s on track %d"
                  % ("equirectangular" if options.equirectangular_projection == "full" else "half_equirectangular",
                     options.stereo, iso.track_id_of(videos[0])))

    audio = tracks_with(movie, b"soun")
    if options.spatial_audio:
        if not audio:
            raise iso.BoxError("spatial audio asked for, but the file has no audio track")
        mark_ambix(audio[0], report)
    if options.ombra_track_layout == "ambiX_4":
        if len(audio) != 1:
            raise iso.BoxError("track layout ambiX_4 needs one audio track; the file has %d" % len(audio))
        mark_ambix(audio[0], report)
    elif options.ombra_track_layout == "4+4+2":
        counts = [iso.audio_channel_count(audio_entry(trak)) for trak in audio]
        if counts != [4, 4, 2]:
            raise iso.BoxError("track layout 4+4+2 needs audio tracks of 4, 4 and 2 channels; the file has %s"
                               % (", ".join(str(c) for c in counts) or "none"))
        report.append("Track layout 4+4+2: tracks %s"
                      % ", ".join(str(iso.track_id_of(trak)) for trak in audio))

    if options.ombra_xml is not None:
        try:
            with open(options.ombra_xml, "rb") as f:
                xml = f.read()
        except OSError as error:
            raise iso.BoxError("cannot read %s: %s" % (options.ombra_xml, error.strerror))
        hdlr = iso.full_box("hdlr", 0, 0, struct.pack(">I4s12s", 0, ENCODER_METADATA_HANDLER, b"") + b"\0")
        meta = movie.moov.find("meta")
        if meta is None or iso.handler_of_meta(meta) != ENCODER_METADATA_HANDLER:
            meta = iso.Box("meta", children=[hdlr], prefix=b"\0\0\0\0")
            movie.moov.replace_or_append(meta)
        meta.children = [c for c in meta.children if c.type not in (b"xml ", b"bxml")]
        meta.children.append(iso.full_box("xml ", 0, 0, xml))
        report.append("Encoder metadata: %d bytes in the movie's metadata box" % len(xml))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="spatialmedia", description="Spatial media metadata injector")
    parser.add_argument("-i", "--inject", action="store_true", help="write OUTPUT with the metadata")
    parser.add_argument("-a", "--spatial-audio", action="store_true", help="first-order ambiX audio")
    parser.add_argument("-s", "--stereo", choices=["none", "top-bottom", "left-right"], default="none")
    parser.add_argument("--equirectangular-projection", choices=["full", "half"], default="full")
    parser.add_argument("--ombra-xml", metavar="FILE")
    parser.add_argument("--ombra-track-layout", choices=["4+4+2", "ambiX_4"])
    parser.add_argument("input")
    parser.add_argument("output")
    return parser.parse_args(argv)


def main(argv):
    options = parse_arguments(argv)
    if not options.inject:
        print("spatialmedia: nothing to do without -i", file=sys.stderr)
        return 1
    try:
        if os.path.exists(options.output) and os.path.samefile(options.input, options.output):
            raise iso.BoxError("input and output must not be the same file")
        movie = iso.MovieFile(options.input)
        report = []
        inject(movie, options, report)
        movie.write(options.output)
    except iso.BoxError as error:
        print("spatialmedia: %s: %s" % (options.input, error), file=sys.stderr)
        return 1
    except OSError as error:
        print("spatialmedia: %s: %s" % (error.filename or options.input, error.strerror), file=sys.stderr)
        return 1
    for line in report:
        print(line)
    print("Saved file settings")
    return 0


sys.exit(main(sys.argv[1:]))
