# The connect time-out.
import log


def connect_outoftime():
    log.write("netlogin.connect_outoftime")
    import kvrpc
    kvrpc.lost("time-out")
