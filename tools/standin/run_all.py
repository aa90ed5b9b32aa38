#!/usr/bin/python3
"""Starts every stand-in service on 127.0.0.1, the address service pointing at the speech service.

Prints one line per service, "NAME 127.0.0.1:PORT", and waits; Ctrl-C (or SIGTERM) stops them all.
With --speech-tls the speech service speaks wss, its certificate signed by a certificate authority
made at start; a last line "ca PATH" names that authority's certificate, the file a client trusts
as an extra one.
"""

import argparse
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start(name, script, args, children):
    command = [sys.executable, os.path.join(HERE, script)] + args
    child = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    children.append((name, child))
    line = child.stdout.readline().strip()
    if not line.startswith("listening "):
        raise RuntimeError("%s did not start (exit code %s)" % (name, child.poll()))
    return line.split(" ", 1)[1]


def write_settings(path, values):
    """Writes (or updates) an XML property list of text settings."""
    import plistlib
    settings = {}
    if os.path.exists(path):
        with open(path, "rb") as f:
            try:
                settings = plistlib.load(f)
            except Exception:
                settings = {}
    settings.update(values)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(settings, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--speech-port", type=int, default=0, help="speech WebSocket service port")
    parser.add_argument("--address-port", type=int, default=0, help="speech-address service port")
    parser.add_argument("--version-port", type=int, default=0, help="product-update service port")
    parser.add_argument("--translation-port", type=int, default=0, help="translation service port")
    parser.add_argument("--speech-mode", default="normal", help="--mode of speech_ws.py")
    parser.add_argument("--speech-tls", action="store_true",
                        help="the speech service speaks wss (speech_ws.py --tls)")
    parser.add_argument("--cert-dir", metavar="DIR",
                        help="with --speech-tls: where the certificate authority and the server's "
                             "certificate are kept (made when missing; default: a temporary "
                             "directory removed at exit)")
    parser.add_argument("--script", metavar="FILE", help="--script of speech_ws.py")
    parser.add_argument("--phrases", metavar="FILE", help="--phrases of translation.py")
    parser.add_argument("--version", default="1.0.0", help="--version of version.py")
    parser.add_argument("--record", metavar="DIR",
                        help="record every service into DIR: speech/, address.jsonl, "
                             "version.jsonl, translation.jsonl")
    parser.add_argument("--env", metavar="FILE", help="write the services' URLs as NAME=VALUE lines")
    parser.add_argument("--settings", metavar="FILE",
                        help="write the application's settings for these services as a property "
                             "list (e.g. ~/.config/com.pellor.Norvo.plist of a home kept for trying)")
    args = parser.parse_args()
    if args.cert_dir and not args.speech_tls:
        parser.error("--cert-dir needs --speech-tls")

    def record(name):
        return ["--record", os.path.join(args.record, name)] if args.record else []

    children = []

    def stop(signum=None, frame=None):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    temporary_certs = None
    ca_file = None
    scheme = "wss" if args.speech_tls else "ws"
    try:
        speech_args = ["--port", str(args.speech_port), "--mode", args.speech_mode]
        speech_args += ["--script", args.script] if args.script else []
        if args.speech_tls:
            cert_dir = args.cert_dir
            if not cert_dir:
                temporary_certs = tempfile.mkdtemp(prefix="standin-certs-")
                cert_dir = temporary_certs
            cert_dir = os.path.abspath(cert_dir)
            speech_args += ["--tls", "--cert-dir", cert_dir]
            ca_file = os.path.join(cert_dir, "ca.pem")
        speech = start("speech", "speech_ws.py", speech_args + record("speech"), children)
        address = start("address", "speech_address.py",
                        ["--port", str(args.address_port), "--addresses", speech]
                        + record("address.jsonl"), children)
        version = start("version", "version.py",
                        ["--port", str(args.version_port), "--version", args.version]
                        + record("version.jsonl"), children)
        translation_args = ["--port", str(args.translation_port)]
        translation_args += ["--phrases", args.phrases] if args.phrases else []
        translation = start("translation", "translation.py",
                            translation_args + record("translation.jsonl"), children)
        # Written before the lines below, so whoever waits for them finds the settings in place.
        if args.settings:
            values = {
                "NorvoSpeechAddressBaseURL": "http://%s" % address,
                "NorvoSpeechWebSocketScheme": scheme,
                "NorvoProductUpdateBaseURL": "http://%s" % version,
                "NorvoTranslationBaseURL": "http://%s" % translation,
            }
            if ca_file:
                values["HLHttpExtraCAFile"] = ca_file
            write_settings(args.settings, values)
        for name, where in (("speech", speech), ("address", address), ("version", version),
                            ("translation", translation)):
            print("%s %s" % (name, where), flush=True)
        if ca_file:
            print("ca %s" % ca_file, flush=True)
        if args.env:
            with open(args.env, "w", encoding="utf-8") as f:
                f.write("NORVO_SPEECH_WS_ADDRESS=%s\n" % speech)
                f.write("NORVO_SPEECH_WS_SCHEME=%s\n" % scheme)
                if ca_file:
                    f.write("NORVO_EXTRA_CA_FILE=%s\n" % ca_file)
                f.write("NORVO_SPEECH_ADDRESS_BASE_URL=http://%s\n" % address)
                f.write("NORVO_SPEECH_ADDRESS_URL=http://%s/websocket\n" % address)
                f.write("NORVO_PRODUCT_UPDATE_BASE_URL=http://%s\n" % version)
                f.write("NORVO_PRODUCT_UPDATE_URL=http://%s/api/admin/product/Product/"
                        "get_product_update?fr_id=9\n" % version)
                f.write("NORVO_TRANSLATION_BASE_URL=http://%s\n" % translation)
                f.write("NORVO_TRANSLATION_URL=http://%s/apitranslat\n" % translation)
        while True:
            for name, child in children:
                if child.poll() is not None:
                    print("%s stopped with exit code %d" % (name, child.returncode),
                          file=sys.stderr)
                    return 1
            time.sleep(0.5)
    except KeyboardInterrupt:
        return 0
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        for name, child in children:
            if child.poll() is None:
                child.terminate()
        for name, child in children:
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        if temporary_certs:
            shutil.rmtree(temporary_certs, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
