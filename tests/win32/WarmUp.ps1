# The first PowerShell start of a new prefix: touches a drive and ends with a code of its own (7), so
# that a start which failed early cannot pass for it.
Get-Item -LiteralPath C:\ | Out-Null
exit 7
