"""Differential tester: random graphs and queries run on tolv and on DuckDB (see README.md)."""
