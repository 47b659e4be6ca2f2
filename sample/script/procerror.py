# Script error reports: the engine adds the error's lines, then asks for the
# report to be sent. The stand-in keeps them and writes them to
# "log/error_report.txt".
texts = []
sent = 0


def add_error_text(text):
    texts.append(text)


def send_error():
    global sent
    sent += 1
    try:
        with open("log/error_report.txt", "a", encoding="utf-8") as f:
            f.write("".join(texts))
    except OSError:
        pass
    del texts[:]


def send_error_ftp():
    pass
