"""The frame of every run: banner, exit code, refused command lines."""


def test_no_arguments_banner_help_and_message(ctx):
    out, rc = ctx.run([])
    assert rc == ctx.status(failed=True)  # no file argument
    assert out.startswith(ctx.banner()), out
    assert out.endswith(ctx.text("Es muss eine Indatei oder Wildcards angegeben werden!\r\n")), out
