# Adds a CA certificate (PEM) to the machine's root store; ends with its own code (5) when done.
param([Parameter(Mandatory)][string]$Certificate)
$x509 = 'Security.Cryptography.X509Certificates.'
$store = New-Object ($x509 + 'X509Store') -ArgumentList 'Root', 'LocalMachine'
$store.Open('ReadWrite')
$store.Add((New-Object ($x509 + 'X509Certificate2') -ArgumentList $Certificate))
$store.Close()
exit 5
