"""Test certificates made with the openssl command line: a CA, the engine's certificate, pinned
clients and the clients and chains the HTTPS listener must refuse.

Run as a program (test_pki.py DIR) it writes the whole set into DIR; the process tests import it
to issue more (for example a client that expires while the engine runs)."""
import datetime
import os
import subprocess
import sys

SERVER_EXT = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
CLIENT_EXT = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n"


def ca_ext(pathlen=None):
    limit = f",pathlen:{pathlen}" if pathlen is not None else ""
    return f"basicConstraints=critical,CA:TRUE{limit}\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n"


def run(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def stamp(when):
    return when.astimezone(datetime.timezone.utc).strftime("%Y%m%d%H%M%SZ")


class Pki:
    def __init__(self, folder):
        self.dir = folder
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def key(self, name):
        run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", self.path(name + ".key"))
        os.chmod(self.path(name + ".key"), 0o600)
        return self.path(name + ".key")

    def root(self, name):
        """A self-signed CA."""
        key = self.key(name)
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write(ca_ext())
        run("req", "-new", "-x509", "-key", key, "-subj", f"/CN={name}", "-days", "3650", "-out",
            self.path(name + ".crt"), "-extensions", "v3", "-config", self._req_config(ext))
        return self.path(name + ".crt")

    def issue(self, name, issuer, ext_text, start=None, end=None):
        """A certificate for name signed by issuer (a name made earlier), valid from start to end
        (datetimes; default: from an hour ago for a year)."""
        key = self.key(name)
        csr = self.path(name + ".csr")
        run("req", "-new", "-key", key, "-subj", f"/CN={name}", "-out", csr)
        now = datetime.datetime.now(datetime.timezone.utc)
        start = start or now - datetime.timedelta(hours=1)
        end = end or now + datetime.timedelta(days=365)
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write(ext_text)
        db = self.path(issuer + ".db")
        if not os.path.exists(db):
            open(db, "w").close()
            with open(self.path(issuer + ".srl"), "w") as f:
                f.write("01\n")
        config = self.path(issuer + ".ca.cnf")
        with open(config, "w") as f:
            f.write(f"[ca]\ndefault_ca=d\n[d]\ndatabase={db}\nnew_certs_dir={self.dir}\n"
                    f"certificate={self.path(issuer + '.crt')}\nprivate_key={self.path(issuer + '.key')}\n"
                    f"serial={self.path(issuer + '.srl')}\ndefault_md=sha256\npolicy=p\nunique_subject=no\ncopy_extensions=none\n[p]\ncommonName=supplied\n")
        run("ca", "-batch", "-notext", "-config", config, "-in", csr, "-out", self.path(name + ".crt"),
            "-extfile", ext, "-startdate", stamp(start), "-enddate", stamp(end))
        return self.path(name + ".crt")

    def _req_config(self, ext):
        config = self.path("req.cnf")
        with open(ext) as f:
            body = f.read()
        with open(config, "w") as f:
            f.write("[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + body)
        return config

    def concat(self, name, parts):
        with open(self.path(name), "w") as out:
            for part in parts:
                with open(self.path(part)) as f:
                    out.write(f.read())
        return self.path(name)


def make_all(folder):
    """The standard set (file names in the comments)."""
    p = Pki(folder)
    past = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=30)
    p.root("ca")                                          # ca.crt, ca.key
    p.root("other-ca")
    p.issue("engine", "ca", SERVER_EXT)                   # engine.crt/key: localhost, 127.0.0.1, ::1
    p.concat("engine-chain.pem", ["engine.crt", "ca.crt"])
    p.issue("engine-expired", "ca", SERVER_EXT, start=past, end=past + datetime.timedelta(days=1))
    for name in ("client1", "client2"):                   # pinned clients
        p.issue(name, "ca", CLIENT_EXT)
    p.issue("stranger", "other-ca", CLIENT_EXT)           # another CA's client
    p.issue("child", "client1", CLIENT_EXT)               # issued by a pinned client
    p.issue("client-expired", "ca", CLIENT_EXT, start=past, end=past + datetime.timedelta(days=1))
    p.concat("two-clients.pem", ["client1.crt", "client2.crt"])
    # A chain of 16 intermediates under ca: i1 (just under ca) ... i16, with the server under i16
    # (chain16) and one with the server under i15 (chain15).
    issuer = "ca"
    for i in range(1, 17):
        p.issue(f"i{i}", issuer, ca_ext())
        issuer = f"i{i}"
    p.issue("leaf15", "i15", SERVER_EXT)
    p.concat("chain15.pem", ["leaf15.crt"] + [f"i{i}.crt" for i in range(15, 0, -1)])
    p.issue("leaf16", "i16", SERVER_EXT)
    p.concat("chain16.pem", ["leaf16.crt"] + [f"i{i}.crt" for i in range(16, 0, -1)])
    # pathlen:0 under ca, another intermediate under it, the server below that.
    p.issue("limited", "ca", ca_ext(0))
    p.issue("under-limited", "limited", ca_ext())
    p.issue("leaf-limited", "under-limited", SERVER_EXT)
    p.concat("chain-limited.pem", ["leaf-limited.crt", "under-limited.crt", "limited.crt"])
    # Key forms: traditional EC, and an encrypted one in the traditional block type.
    run("ec", "-in", p.path("engine.key"), "-out", p.path("engine-ec.key"))
    run("ec", "-in", p.path("engine.key"), "-aes256", "-passout", "pass:secret", "-out", p.path("engine-enc.key"))
    for name in ("engine-ec.key", "engine-enc.key"):
        os.chmod(p.path(name), 0o600)
    return p


if __name__ == "__main__":
    make_all(sys.argv[1])
