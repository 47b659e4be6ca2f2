# The connection's callbacks: the first connected frame sends the login
# version in clear with the RSA-encrypted session key.
import log


def handshake():
    import kvrpc
    import pynet
    log.write("gamenet.handshake %s %s" % (pynet.get_intra_ip(), pynet.get_mac_addr()))
    kvrpc.send("login_version", {"version": kvrpc.VERSION, "key": pynet.get_encrypt_rc4_key()})


def net_error():
    log.write("gamenet.net_error")
    import kvrpc
    kvrpc.lost("net_error")
