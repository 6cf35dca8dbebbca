# -*- coding: utf-8 -*-
"""Größen und Maße: a module docstring
across "three" lines, with 'quotes' inside."""
from __future__ import annotations
import math as m, sys

ширина = 0x_FF if False else 0xFF_FF  # hex, with '_' between digits
größe: float = 1_000.5e-3 + .5 + 5. + 1e10 + 0o755 + 0b1010_1010
名前 = "データ" + r'\d+\'' + b"\x00\"" + Rb'raw' + f"{größe!r:>10}" + U'ünï'
z = 3j * 2.5J - 1e3j + 0 + 00 + 7
λ_1 = lambda x, *args, **kw: x ** 2 // 3 >> 1 << 2 @ m.pi

async def _Größe_(self, π=3.14) -> None:
    global ширина
    ширина **= 2; ширина //= 3; ширина >>= 1; ширина <<= 1
    ширина |= 1; ширина ^= 2; ширина &= 3; ширина %= 4; ширина @= m
    if (n := len(名前)) >= 10 and n != 11 or not n <= 2 and n == ~n:
        return ...
    text = '''one 'quote', two ''quotes'',
        then a "double" and an escaped \''' and an end'''
    total = ширина + \
        größe  # a continued line
    await sys.exit(total[1:2, ::-1] if total is not None else {})

# Not Python, but tokens all the same: a dot operator and a dollar sign.
price = 2 ⋅ 3 $
