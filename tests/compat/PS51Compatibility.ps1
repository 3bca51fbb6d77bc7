# Finds what in a PowerShell script would not run on Windows PowerShell 5.1 on .NET Framework 4.8:
# newer syntax, commands and parameters the 5.1 command profile lacks, and .NET types and members the
# .NET Framework 4.8 reference assemblies lack. Dot-source it; Test-PS51Compatibility.ps1 is the command.
# The checked script is parsed by the running pwsh, so everything is judged on its syntax tree and
# tokens alone; nothing of it runs.

using namespace System.Management.Automation.Language
using namespace System.Collections.Generic

. (Join-Path $PSScriptRoot '../../tooling/PinnedPackages.ps1')

# Common parameters as 5.1 knows them (ProgressAction came with 7.4), with their aliases.
$script:CommonParameterAliases = @{
    Verbose = 'vb'; Debug = 'db'; ErrorAction = 'ea'; WarningAction = 'wa'; InformationAction = 'infa'
    ErrorVariable = 'ev'; WarningVariable = 'wv'; InformationVariable = 'iv'; OutVariable = 'ov'
    OutBuffer = 'ob'; PipelineVariable = 'pv'
}

# 5.1 defines these in every session without a module, so the module profile does not list them.
$script:SessionFunctionNames = @(
    'Clear-Host', 'help', 'mkdir', 'more', 'Pause', 'prompt', 'TabExpansion2', 'oss', 'Get-Verb',
    'ImportSystemModules', 'cd..', 'cd\'
)

# Automatic variables that pwsh 6 and later define and 5.1 does not; under strict mode reading one fails.
$script:NewAutomaticVariables = @(
    'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle', 'EnabledExperimentalFeatures',
    'PSNativeCommandArgumentPassing', 'PSNativeCommandUseErrorActionPreference'
)

# The -Encoding names 5.1 accepts (FileSystemCmdletProviderEncoding, and the ValidateSet of the
# cmdlets whose -Encoding is a string); utf8BOM, utf8NoBOM and code page numbers came with 6.0.
$script:WindowsPowerShellEncodings = @(
    'Unknown', 'String', 'Unicode', 'BigEndianUnicode', 'UTF8', 'UTF7', 'UTF32', 'Ascii', 'Default', 'Oem',
    'Byte', 'BigEndianUTF32'
)

# Commands that take fewer path arguments on 5.1 than on pwsh (Join-Path's -AdditionalChildPath is 6.0+).
$script:PathArgumentLimits = @{ 'Join-Path' = @{ Limit = 2; Parameters = @('Path', 'ChildPath') } }

# Members every object has in 5.1 through the engine rather than through its .NET type.
$script:IntrinsicMembers = @('ForEach', 'Where', 'PSObject', 'PSTypeNames', 'PSBase', 'PSAdapted', 'PSExtended', 'Count', 'Length')

$script:SwitchTypeName = 'System.Management.Automation.SwitchParameter'

# Where a call's receiver is unknown, its method is looked up in these assemblies: base library,
# collections, IO, networking, XML, data, Windows Forms and drawing, WMI.
$script:InstanceMethodAssemblies = @(
    'mscorlib', 'System', 'System.Core', 'System.Xml', 'System.Xml.Linq', 'System.Net.Http', 'System.Data',
    'System.Windows.Forms', 'System.Drawing', 'System.Management', 'System.Security', 'System.IO.Compression',
    'System.IO.Compression.FileSystem', 'System.Runtime.Serialization', 'System.Web.Extensions'
)

function New-CompatibilityFinding {
    param(
        [Parameter(Mandatory)][int]$Line,
        [Parameter(Mandatory)][string]$Construct,
        [Parameter(Mandatory)][string]$Reason,
        [Parameter(Mandatory)][ValidateSet('syntax', 'command', 'type', 'behaviour', 'file')][string]$Category
    )
    [pscustomobject]@{ Line = $Line; Construct = $Construct; Reason = $Reason; Category = $Category }
}

function Get-ConstructText {
    param([Parameter(Mandatory)]$Ast)
    $text = ($Ast.Extent.Text -split "`r?`n")[0].Trim()
    if ($text.Length -gt 80) { $text = $text.Substring(0, 77) + '...' }
    $text
}

# --- Profile and reference assemblies --------------------------------------------------------------

function Get-JsonObjectProperty {
    # The properties of a JSON object, or none for anything else; the profile omits empty sections.
    param($Element, [string]$Name)
    $child = [System.Text.Json.JsonElement]::new()
    if ($Element.ValueKind -eq [System.Text.Json.JsonValueKind]::Object -and $Element.TryGetProperty($Name, [ref]$child) -and
        $child.ValueKind -eq [System.Text.Json.JsonValueKind]::Object) {
        return , $child.EnumerateObject()
    }
    , @()
}

function Import-WindowsPowerShellProfile {
    # Reads the command and type profile of Windows PowerShell 5.1 once into lookup tables. The inner
    # loops stay free of function calls: the file lists some 1,700 commands and 20,000 parameters.
    param([Parameter(Mandatory)][string]$Path)
    $ci = [StringComparer]::OrdinalIgnoreCase
    $commands = [Dictionary[string, object]]::new($ci)
    $commandAliases = [Dictionary[string, string]]::new($ci)
    $accelerators = [Dictionary[string, string]]::new($ci)
    $powerShellTypes = [HashSet[string]]::new($ci)
    $nativeCommands = [HashSet[string]]::new($ci)
    $modules = [HashSet[string]]::new($ci)
    $objectKind = [System.Text.Json.JsonValueKind]::Object
    $child = [System.Text.Json.JsonElement]::new()
    $signatureTypes = [HashSet[string]]::new($ci)

    $document = [System.Text.Json.JsonDocument]::Parse([IO.File]::ReadAllText($Path))
    try {
        $compatibility = [System.Text.Json.JsonElement]::new()
        [void]$document.RootElement.TryGetProperty('Compatibility', [ref]$compatibility)
        foreach ($module in (Get-JsonObjectProperty -Element $compatibility -Name 'Modules')) {
            [void]$modules.Add($module.Name)
            foreach ($version in $module.Value.EnumerateObject()) {
                foreach ($kind in 'Cmdlets', 'Functions') {
                    foreach ($entry in (Get-JsonObjectProperty -Element $version.Value -Name $kind)) {
                        $commandElement = $entry.Value
                        $parameters = [Dictionary[string, string]]::new($ci)
                        if ($commandElement.TryGetProperty('Parameters', [ref]$child) -and $child.ValueKind -eq $objectKind) {
                            foreach ($parameter in $child.EnumerateObject()) {
                                $typeName = ''
                                $typeElement = [System.Text.Json.JsonElement]::new()
                                if ($parameter.Value.TryGetProperty('Type', [ref]$typeElement)) { $typeName = $typeElement.GetString() }
                                $parameters[$parameter.Name] = $typeName
                                [void]$signatureTypes.Add($typeName)
                            }
                        }
                        $parameterAliases = [Dictionary[string, string]]::new($ci)
                        if ($commandElement.TryGetProperty('ParameterAliases', [ref]$child) -and $child.ValueKind -eq $objectKind) {
                            foreach ($alias in $child.EnumerateObject()) { $parameterAliases[$alias.Name] = $alias.Value.GetString() }
                        }
                        if ($commandElement.TryGetProperty('OutputType', [ref]$child) -and $child.ValueKind -eq [System.Text.Json.JsonValueKind]::Array) {
                            foreach ($outputType in $child.EnumerateArray()) { [void]$signatureTypes.Add($outputType.GetString()) }
                        }
                        $hasCommonParameters = ($kind -eq 'Cmdlets') -or
                            ($commandElement.TryGetProperty('CmdletBinding', [ref]$child) -and $child.ValueKind -eq [System.Text.Json.JsonValueKind]::True)
                        $commands[$entry.Name] = @{
                            Name                = $entry.Name
                            Module              = $module.Name
                            Parameters          = $parameters
                            ParameterAliases    = $parameterAliases
                            HasCommonParameters = $hasCommonParameters
                        }
                    }
                }
                foreach ($alias in (Get-JsonObjectProperty -Element $version.Value -Name 'Aliases')) {
                    $commandAliases[$alias.Name] = $alias.Value.GetString()
                }
            }
        }

        $types = [System.Text.Json.JsonElement]::new()
        [void]$compatibility.TryGetProperty('Types', [ref]$types)
        foreach ($accelerator in (Get-JsonObjectProperty -Element $types -Name 'TypeAccelerators')) {
            $fullName = $accelerator.Value.GetProperty('Type').GetString()
            $accelerators[$accelerator.Name] = $fullName
            [void]$powerShellTypes.Add($fullName)
        }
        foreach ($assembly in (Get-JsonObjectProperty -Element $types -Name 'Assemblies')) {
            foreach ($namespace in (Get-JsonObjectProperty -Element $assembly.Value -Name 'Types')) {
                foreach ($type in $namespace.Value.EnumerateObject()) { [void]$powerShellTypes.Add("$($namespace.Name).$($type.Name)") }
            }
        }
        foreach ($native in (Get-JsonObjectProperty -Element $compatibility -Name 'NativeCommands')) {
            [void]$nativeCommands.Add($native.Name)
        }
    } finally {
        $document.Dispose()
    }
    # Engine types are known to 5.1 when its commands take or return them.
    foreach ($typeName in $signatureTypes) {
        if ($typeName) { [void]$powerShellTypes.Add(($typeName -replace '\[.*$', '')) }
    }
    foreach ($name in $script:SessionFunctionNames) {
        $commands[$name] = @{ Name = $name; Module = ''; Parameters = $null; ParameterAliases = $null; HasCommonParameters = $true }
    }
    @{
        Commands        = $commands
        CommandAliases  = $commandAliases
        Accelerators    = $accelerators
        PowerShellTypes = $powerShellTypes
        NativeCommands  = $nativeCommands
        Modules         = $modules
    }
}

function Get-DefaultReferencePath {
    Join-Path (Get-PinnedPackageFolder -Name Microsoft.NETFramework.ReferenceAssemblies.net48) 'build/.NETFramework/v4.8'
}

function Import-MetadataLoadContextAssembly {
    # pwsh does not ship MetadataLoadContext; the restored NuGet package does.
    if ('System.Reflection.MetadataLoadContext' -as [type]) { return }
    $packageRoot = Join-Path (Get-PinnedPackageFolder -Name System.Reflection.MetadataLoadContext) 'lib'
    $candidates = foreach ($framework in 'net10.0', 'net9.0', 'net8.0', 'netstandard2.0') {
        Join-Path $packageRoot "$framework/System.Reflection.MetadataLoadContext.dll"
    }
    $path = $candidates | Where-Object { Test-Path -LiteralPath $_ } | Select-Object -First 1
    if (-not $path) { throw "System.Reflection.MetadataLoadContext is not restored under $packageRoot (run tooling/setup-dotnet.sh)." }
    Add-Type -Path $path
}

function Import-ReferenceAssemblySet {
    # Loads the .NET Framework 4.8 reference assemblies for inspection only and indexes their public types.
    param([Parameter(Mandatory)][string]$Path)
    Import-MetadataLoadContextAssembly
    if (-not (Test-Path -LiteralPath (Join-Path $Path 'mscorlib.dll'))) {
        throw "No .NET Framework 4.8 reference assemblies at $Path (run tooling/setup-dotnet.sh)."
    }
    $files = @(Get-ChildItem -LiteralPath $Path -Filter '*.dll' -File) +
        @(Get-ChildItem -LiteralPath (Join-Path $Path 'Facades') -Filter '*.dll' -File -ErrorAction SilentlyContinue)
    # The engine's public types common to 5.1 and later (PowerShell Standard's reference assembly)
    # count as present: the early 5.1 profile lists only a few of them.
    $engine = Join-Path (Get-PinnedPackageFolder -Name PowerShellStandard.Library) 'lib/net452/System.Management.Automation.dll'
    if (-not (Test-Path -LiteralPath $engine)) { throw "PowerShell Standard's reference assembly is not restored at $engine (run tooling/setup-dotnet.sh)." }
    $files = @($files) + @(Get-Item -LiteralPath $engine)
    $paths = [string[]]@($files | ForEach-Object { $_.FullName })
    $resolver = [System.Reflection.PathAssemblyResolver]::new($paths)
    $context = [System.Reflection.MetadataLoadContext]::new($resolver, 'mscorlib')
    $ci = [StringComparer]::OrdinalIgnoreCase
    $assemblies = [Dictionary[string, object]]::new($ci)
    $types = [Dictionary[string, object]]::new($ci)
    foreach ($file in $paths) {
        try { $assembly = $context.LoadFromAssemblyPath($file) } catch { continue }  # native or non-assembly images
        $assemblies[$assembly.GetName().Name] = $assembly
        try { $exported = $assembly.GetExportedTypes() } catch { continue }
        foreach ($type in $exported) {
            if (-not $types.ContainsKey($type.FullName)) { $types[$type.FullName] = $type }
        }
    }
    @{ LoadContext = $context; Assemblies = $assemblies; Types = $types }
}

function Get-PowerShellMethodIndex {
    # Instance methods of the running engine's own types, so that calls on engine objects (script
    # blocks, PSObject, AST nodes) are not judged against .NET alone.
    $index = [Dictionary[string, List[object]]]::new([StringComparer]::OrdinalIgnoreCase)
    $flags = [Reflection.BindingFlags]'Public, Instance, DeclaredOnly'
    foreach ($type in [psobject].Assembly.GetExportedTypes()) {
        foreach ($method in $type.GetMethods($flags)) {
            if (-not $index.ContainsKey($method.Name)) { $index[$method.Name] = [List[object]]::new() }
            $index[$method.Name].Add($method)
        }
    }
    $index
}

function Get-ReferenceMethodIndex {
    # The public instance methods by name of the assemblies a script's objects mostly come from; built
    # on first need. All 235 assemblies hold 100,000 methods and take seconds to read.
    param([Parameter(Mandatory)][hashtable]$Context)
    if ($null -ne $Context.InstanceMethods) { return , $Context.InstanceMethods }
    $index = [Dictionary[string, List[object]]]::new([StringComparer]::OrdinalIgnoreCase)
    $flags = [Reflection.BindingFlags]'Public, Instance, DeclaredOnly'
    $types = foreach ($name in $script:InstanceMethodAssemblies) {
        $assembly = $null
        if ($Context.Reference.Assemblies.TryGetValue($name, [ref]$assembly)) { $assembly.GetExportedTypes() }
    }
    foreach ($type in $types) {
        try { $methods = $type.GetMethods($flags) } catch { continue }
        foreach ($method in $methods) {
            if (-not $index.ContainsKey($method.Name)) { $index[$method.Name] = [List[object]]::new() }
            $index[$method.Name].Add($method)
        }
    }
    $Context.InstanceMethods = $index
    , $index
}

function New-CompatibilityContext {
    # Everything the checks consult, loaded once. Without a profile the command checks cannot run and
    # engine types cannot be judged; the syntax and .NET checks still run.
    param(
        [string]$ProfilePath,
        [string]$ReferencePath = (Get-DefaultReferencePath)
    )
    $windowsProfile = $null
    if ($ProfilePath -and (Test-Path -LiteralPath $ProfilePath)) {
        $windowsProfile = Import-WindowsPowerShellProfile -Path $ProfilePath
    }
    @{
        Profile           = $windowsProfile
        Reference         = Import-ReferenceAssemblySet -Path $ReferencePath
        InstanceMethods   = $null
        FitCache          = [Dictionary[string, bool]]::new([StringComparer]::OrdinalIgnoreCase)
        PowerShellMethods = Get-PowerShellMethodIndex
    }
}

# --- Script facts ------------------------------------------------------------------------------------

function Get-AddTypeDefinedName {
    # Type names that an Add-Type call in the script compiles itself (-Name/-Namespace or C# source).
    param([Parameter(Mandatory)][CommandAst]$Command)
    $names = [List[string]]::new()
    $elements = $Command.CommandElements
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -isnot [CommandParameterAst]) { continue }
        $value = $element.Argument
        if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
        if ($value -isnot [StringConstantExpressionAst] -and $value -isnot [ExpandableStringExpressionAst]) { continue }
        $text = $value.Value
        if ('Name'.StartsWith($element.ParameterName, [StringComparison]::OrdinalIgnoreCase) -and $element.ParameterName.Length -ge 2) {
            $names.Add($text)
        } elseif ('TypeDefinition'.StartsWith($element.ParameterName, [StringComparison]::OrdinalIgnoreCase) -or
                  'MemberDefinition'.StartsWith($element.ParameterName, [StringComparison]::OrdinalIgnoreCase)) {
            foreach ($match in [regex]::Matches($text, '\b(?:class|struct|enum|interface)\s+(\w+)')) {
                $names.Add($match.Groups[1].Value)
            }
        }
    }
    $names
}

function Test-ComObjectCommand {
    # New-Object -ComObject, or a call of one of the script's functions that makes COM objects.
    param([Parameter(Mandatory)][Ast]$Ast, [HashSet[string]]$Factories)
    if ($Ast -isnot [CommandAst]) { return $false }
    $name = $Ast.GetCommandName()
    if ($null -ne $Factories -and $name -and $Factories.Contains($name)) { return $true }
    if ($name -ne 'New-Object') { return $false }
    @($Ast.CommandElements | Where-Object {
            $_ -is [CommandParameterAst] -and $_.ParameterName.Length -ge 2 -and 'ComObject'.StartsWith($_.ParameterName, [StringComparison]::OrdinalIgnoreCase)
        }).Count -gt 0
}

function Get-ExpressionRoot {
    # The expression a member chain starts from: $shell in $shell.SpecialFolders.Item('Desktop').
    param([Parameter(Mandatory)][Ast]$Ast)
    $current = $Ast
    while ($true) {
        if ($current -is [MemberExpressionAst]) { $current = $current.Expression }
        elseif ($current -is [IndexExpressionAst]) { $current = $current.Target }
        else { return $current }
    }
}

function Test-ExtentWithin {
    param([Parameter(Mandatory)][Ast]$Inner, [Parameter(Mandatory)][Ast]$Outer)
    $Inner.Extent.StartOffset -ge $Outer.Extent.StartOffset -and $Inner.Extent.EndOffset -le $Outer.Extent.EndOffset
}

function Test-ComObjectExpression {
    # Whether an expression yields a COM object, whose methods .NET metadata cannot show.
    param([Parameter(Mandatory)][Ast]$Ast, [Parameter(Mandatory)][hashtable]$Facts)
    $root = Get-ExpressionRoot -Ast $Ast
    if ($root -is [VariableExpressionAst]) { return $Facts.ComVariables.Contains($root.VariablePath.UserPath) }
    foreach ($source in $Facts.ComSources) {
        if (Test-ExtentWithin -Inner $source -Outer $root) { return $true }
    }
    $false
}

function Add-ComObjectVariable {
    # Marks the variables that hold COM objects: assigned from New-Object -ComObject, from a function of
    # the script that makes one, or from a member of another COM object ($shell.CreateShortcut(...)).
    param([Parameter(Mandatory)][hashtable]$Facts, [Parameter(Mandatory)][object[]]$Nodes)
    $commands = [List[object]]::new()
    $creations = [List[object]]::new()
    foreach ($node in $Nodes) {
        if ($node -isnot [CommandAst]) { continue }
        $commands.Add($node)
        if ($node.GetCommandName() -eq 'New-Object' -and (Test-ComObjectCommand -Ast $node)) { $creations.Add($node) }
    }
    if ($creations.Count -eq 0) { return }
    foreach ($node in $Nodes) {
        if ($node -isnot [FunctionDefinitionAst]) { continue }
        foreach ($creation in $creations) {
            if (Test-ExtentWithin -Inner $creation -Outer $node) { [void]$Facts.ComFactories.Add($node.Name); break }
        }
    }
    foreach ($command in $commands) {
        $name = $command.GetCommandName()
        if ($name -eq 'New-Object' -or ($name -and $Facts.ComFactories.Contains($name))) {
            if (Test-ComObjectCommand -Ast $command -Factories $Facts.ComFactories) { $Facts.ComSources.Add($command) }
        }
    }
    # Where each variable starts a member chain, so that an assignment is matched against the few COM
    # variables rather than against every member access of the script.
    $memberOffsets = [Dictionary[string, List[int]]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($node in $Nodes) {
        if ($node -isnot [MemberExpressionAst]) { continue }
        $root = Get-ExpressionRoot -Ast $node
        if ($root -isnot [VariableExpressionAst]) { continue }
        $name = $root.VariablePath.UserPath
        if (-not $memberOffsets.ContainsKey($name)) { $memberOffsets[$name] = [List[int]]::new() }
        $memberOffsets[$name].Add($node.Extent.StartOffset)
    }
    $assignments = foreach ($node in $Nodes) {
        if ($node -is [AssignmentStatementAst] -and $node.Left -is [VariableExpressionAst]) { $node }
    }
    do {
        $added = $false
        foreach ($assignment in $assignments) {
            $name = $assignment.Left.VariablePath.UserPath
            if ($Facts.ComVariables.Contains($name)) { continue }
            $right = $assignment.Right
            $isCom = $false
            foreach ($source in $Facts.ComSources) {
                if (Test-ExtentWithin -Inner $source -Outer $right) { $isCom = $true; break }
            }
            foreach ($comVariable in $Facts.ComVariables) {
                if ($isCom -or -not $memberOffsets.ContainsKey($comVariable)) { continue }
                foreach ($offset in $memberOffsets[$comVariable]) {
                    if ($offset -ge $right.Extent.StartOffset -and $offset -lt $right.Extent.EndOffset) { $isCom = $true; break }
                }
            }
            if ($isCom) { [void]$Facts.ComVariables.Add($name); $added = $true }
        }
    } while ($added)
}

function Get-ScriptFact {
    # What the script defines itself: functions, classes, compiled types, namespaces and variables.
    param([Parameter(Mandatory)][Ast]$Ast, [Parameter(Mandatory)][object[]]$Nodes)
    $ci = [StringComparer]::OrdinalIgnoreCase
    $facts = @{
        Functions         = [HashSet[string]]::new($ci)
        Types             = [HashSet[string]]::new($ci)
        TypeMembers       = [HashSet[string]]::new($ci)
        Namespaces        = [List[string]]::new()
        AssignedVariables = [HashSet[string]]::new($ci)
        ComFactories      = [HashSet[string]]::new($ci)
        ComVariables      = [HashSet[string]]::new($ci)
        ComSources        = [List[object]]::new()
        TypeCache         = @{}
    }
    if ($Ast -is [ScriptBlockAst]) {
        foreach ($using in $Ast.UsingStatements) {
            if ($using.UsingStatementKind -eq [UsingStatementKind]::Namespace) { $facts.Namespaces.Add($using.Name.Value) }
        }
    }
    foreach ($node in $Nodes) {
        if ($node -is [FunctionDefinitionAst]) {
            [void]$facts.Functions.Add($node.Name)
        } elseif ($node -is [TypeDefinitionAst]) {
            [void]$facts.Types.Add($node.Name)
            foreach ($member in $node.Members) { [void]$facts.TypeMembers.Add($member.Name) }
        } elseif ($node -is [CommandAst] -and $node.GetCommandName() -eq 'Add-Type') {
            foreach ($name in (Get-AddTypeDefinedName -Command $node)) { [void]$facts.Types.Add($name) }
        } elseif ($node -is [AssignmentStatementAst] -and $node.Left -is [VariableExpressionAst]) {
            [void]$facts.AssignedVariables.Add($node.Left.VariablePath.UserPath)
        } elseif ($node -is [ParameterAst]) {
            [void]$facts.AssignedVariables.Add($node.Name.VariablePath.UserPath)
        } elseif ($node -is [ForEachStatementAst]) {
            [void]$facts.AssignedVariables.Add($node.Variable.VariablePath.UserPath)
        }
    }
    Add-ComObjectVariable -Facts $facts -Nodes $Nodes
    $facts
}

# --- Syntax ---------------------------------------------------------------------------------------------

function Find-SyntaxIssue {
    # Syntax that pwsh parses and 5.1 does not (or parses to something else).
    param([Parameter(Mandatory)][Ast]$Ast, [Parameter(Mandatory)][object[]]$Nodes, [Token[]]$Tokens, [hashtable]$Facts)
    $requirements = $Ast.ScriptRequirements
    if ($null -ne $requirements) {
        if ($null -ne $requirements.RequiredPSVersion -and $requirements.RequiredPSVersion -gt [version]'5.1') {
            New-CompatibilityFinding -Line 1 -Construct "#requires -Version $($requirements.RequiredPSVersion)" -Category syntax -Reason 'requires a PowerShell newer than 5.1'
        }
        $editions = @($requirements.RequiredPSEditions)
        if ($editions.Count -gt 0 -and -not ($editions -contains 'Desktop')) {
            New-CompatibilityFinding -Line 1 -Construct "#requires -PSEdition $($editions -join ',')" -Category syntax -Reason 'excludes the Desktop edition (Windows PowerShell)'
        }
    }
    $judged = [HashSet[string]]@(
        'TernaryExpressionAst', 'PipelineChainAst', 'BinaryExpressionAst', 'AssignmentStatementAst', 'MemberExpressionAst',
        'InvokeMemberExpressionAst', 'IndexExpressionAst', 'PipelineAst', 'ScriptBlockAst', 'TypeDefinitionAst', 'VariableExpressionAst'
    )
    foreach ($node in $Nodes) {
        $typeName = $node.GetType().Name
        if (-not $judged.Contains($typeName)) { continue }
        $reason = $null
        switch ($typeName) {
            'TernaryExpressionAst' { $reason = 'ternary operator a ? b : c is PowerShell 7.0 syntax' }
            'PipelineChainAst' {
                $reason = 'pipeline chain operator && / || is PowerShell 7.0 syntax'
                if ($node.Background) { $reason += '; background operator & is PowerShell 6.0 syntax' }
            }
            'BinaryExpressionAst' {
                if ($node.Operator -eq [TokenKind]::QuestionQuestion) {
                    $reason = 'null-coalescing operator ?? is PowerShell 7.0 syntax'
                } elseif ($node.Operator -in [TokenKind]::Ireplace, [TokenKind]::Creplace, [TokenKind]::Replace -and
                          $node.Right -is [ArrayLiteralAst] -and $node.Right.Elements.Count -eq 2 -and
                          $node.Right.Elements[1] -is [ScriptBlockExpressionAst]) {
                    $reason = '-replace with a script block substitution is PowerShell 6.1; 5.1 inserts the block''s text'
                }
            }
            'AssignmentStatementAst' {
                if ($node.Operator -eq [TokenKind]::QuestionQuestionEquals) { $reason = 'null-coalescing assignment ??= is PowerShell 7.0 syntax' }
            }
            'MemberExpressionAst' {
                if ($node.NullConditional) { $reason = 'null-conditional member access ?. is PowerShell 7.1 syntax' }
            }
            'InvokeMemberExpressionAst' {
                if ($node.NullConditional) {
                    $reason = 'null-conditional member access ?. is PowerShell 7.1 syntax'
                } elseif ($null -ne $node.GenericTypeArguments -and $node.GenericTypeArguments.Count -gt 0) {
                    $reason = 'explicit generic method arguments .Method[T]() are PowerShell 7.3 syntax'
                }
            }
            'IndexExpressionAst' {
                if ($node.NullConditional) { $reason = 'null-conditional index ?[] is PowerShell 7.1 syntax' }
            }
            'PipelineAst' {
                if ($node.Background) { $reason = 'background operator & at the end of a pipeline is PowerShell 6.0 syntax' }
            }
            'ScriptBlockAst' {
                if ($null -ne $node.CleanBlock) { $reason = 'clean block is PowerShell 7.3 syntax' }
            }
            'TypeDefinitionAst' {
                if ($node.IsEnum -and $node.BaseTypes.Count -gt 0) { $reason = 'an enum with an underlying type is PowerShell 6.2 syntax' }
            }
            'VariableExpressionAst' {
                $name = $node.VariablePath.UserPath
                if ($node.VariablePath.IsUnqualified -and $script:NewAutomaticVariables -contains $name -and
                    -not $Facts.AssignedVariables.Contains($name)) {
                    $reason = "automatic variable `$$name exists only in PowerShell 6 and later; 5.1 under strict mode fails on it"
                }
            }
        }
        if ($reason) {
            New-CompatibilityFinding -Line $node.Extent.StartLineNumber -Construct (Get-ConstructText -Ast $node) -Reason $reason -Category syntax
        }
    }

    $previous = $null
    $number = [TokenKind]::Number; $pipe = [TokenKind]::Pipe; $newLine = [TokenKind]::NewLine; $comment = [TokenKind]::Comment
    $expandable = [TokenKind]::StringExpandable; $hereExpandable = [TokenKind]::HereStringExpandable
    foreach ($token in $Tokens) {
        $kind = $token.Kind
        if ($kind -eq $number -and
            $token.Text -match '(?i)^(?:0b[01]+|(?:0x[0-9a-f]+|[0-9][0-9._e+-]*)(?:y|uy|s|us|u|ul|n))(?:kb|mb|gb|tb|pb)?$') {
            New-CompatibilityFinding -Line $token.Extent.StartLineNumber -Construct $token.Text -Category syntax -Reason 'binary literals and the y/uy/s/us/u/ul/n number suffixes are PowerShell 6.2/7.0 syntax'
        }
        if (($kind -eq $expandable -or $kind -eq $hereExpandable) -and
            $token.Text -match '(?:^|[^`])(?:``)*(`u\{[0-9a-fA-F]{1,6}\})') {
            New-CompatibilityFinding -Line $token.Extent.StartLineNumber -Construct $Matches[1] -Category syntax -Reason 'the `u{...} escape is PowerShell 6.0 syntax; 5.1 writes the text as it stands'
        }
        if ($kind -eq $pipe -and $null -ne $previous -and $previous.Kind -eq $newLine) {
            New-CompatibilityFinding -Line $token.Extent.StartLineNumber -Construct '| at the start of a line' -Category syntax -Reason 'a pipeline continued by a leading | is PowerShell 7.0 syntax'
        }
        if ($kind -ne $comment) { $previous = $token }
    }
}

# --- Commands and parameters -------------------------------------------------------------------------------

function Resolve-ParameterName {
    # The 5.1 parameter a name or unambiguous prefix binds to: @{ Name; Type } or @{ Error }.
    param([Parameter(Mandatory)][hashtable]$Command, [Parameter(Mandatory)][string]$Name)
    $targets = [ordered]@{}
    $candidates = [List[object]]::new()
    foreach ($parameter in $Command.Parameters.Keys) { $candidates.Add(@($parameter, $parameter)) }
    foreach ($alias in $Command.ParameterAliases.Keys) { $candidates.Add(@($alias, $Command.ParameterAliases[$alias])) }
    if ($Command.HasCommonParameters) {
        foreach ($common in $script:CommonParameterAliases.Keys) {
            $candidates.Add(@($common, $common))
            $candidates.Add(@($script:CommonParameterAliases[$common], $common))
        }
    }
    foreach ($candidate in $candidates) {
        if ($candidate[0] -eq $Name) { $targets = [ordered]@{ $candidate[1] = $true }; break }
        if ($candidate[0].StartsWith($Name, [StringComparison]::OrdinalIgnoreCase)) { $targets[$candidate[1]] = $true }
    }
    if ($targets.Count -eq 1) {
        $target = @($targets.Keys)[0]
        $type = if ($Command.Parameters.ContainsKey($target)) { $Command.Parameters[$target] } else { '' }
        return @{ Name = $target; Type = $type }
    }
    if ($targets.Count -eq 0) { return @{ Error = "$($Command.Name) has no parameter -$Name on Windows PowerShell 5.1" } }
    @{ Error = "-$Name is ambiguous for $($Command.Name) on Windows PowerShell 5.1 (" + (@($targets.Keys) -join ', ') + ')' }
}

function Get-SplattedKey {
    # The keys a splatted variable certainly carries at the command: the hashtable literal last assigned
    # to it before the command in the same function, plus keys added to it afterwards by name.
    param([Parameter(Mandatory)][VariableExpressionAst]$Variable, [Parameter(Mandatory)][CommandAst]$Command)
    $name = $Variable.VariablePath.UserPath
    $scope = $Command.Parent
    while ($null -ne $scope -and $scope -isnot [FunctionDefinitionAst] -and $scope.Parent -ne $null) { $scope = $scope.Parent }
    $before = $Command.Extent.StartOffset
    $isVariable = { param($ast) $ast -is [VariableExpressionAst] -and $ast.VariablePath.UserPath -eq $name }
    $assignments = $scope.FindAll({
            param($ast)
            $ast -is [AssignmentStatementAst] -and $ast.Extent.StartOffset -lt $before
        }, $true) | Where-Object { & $isVariable $_.Left }
    $last = $assignments | Select-Object -Last 1
    $keys = [List[string]]::new()
    $from = 0
    if ($null -ne $last) {
        $from = $last.Extent.StartOffset
        $hashtable = $last.Right.Find({ param($ast) $ast -is [HashtableAst] }, $true)
        if ($null -ne $hashtable -and $last.Right.Extent.Text.TrimStart().StartsWith('@{')) {
            foreach ($pair in $hashtable.KeyValuePairs) {
                if ($pair.Item1 -is [StringConstantExpressionAst]) { $keys.Add($pair.Item1.Value) }
            }
        }
    }
    $additions = $scope.FindAll({
            param($ast)
            $ast.Extent.StartOffset -gt $from -and $ast.Extent.StartOffset -lt $before -and
            (($ast -is [AssignmentStatementAst] -and ($ast.Left -is [MemberExpressionAst] -or $ast.Left -is [IndexExpressionAst])) -or
             ($ast -is [InvokeMemberExpressionAst] -and $ast.Member.Value -eq 'Add'))
        }, $true)
    foreach ($addition in $additions) {
        if ($addition -is [AssignmentStatementAst]) {
            $target = $addition.Left
            if ($target -is [MemberExpressionAst] -and (& $isVariable $target.Expression) -and
                $target.Member -is [StringConstantExpressionAst]) {
                $keys.Add($target.Member.Value)
            }
            if ($target -is [IndexExpressionAst] -and (& $isVariable $target.Target) -and
                $target.Index -is [StringConstantExpressionAst]) {
                $keys.Add($target.Index.Value)
            }
        } elseif ((& $isVariable $addition.Expression) -and $addition.Arguments.Count -eq 2 -and
                  $addition.Arguments[0] -is [StringConstantExpressionAst]) {
            $keys.Add($addition.Arguments[0].Value)
        }
    }
    $keys
}

function Test-EnumValueText {
    # Whether a constant argument names values of an enum (flags may be comma-separated).
    param([Parameter(Mandatory)]$EnumType, [Parameter(Mandatory)][string]$Text)
    $names = @($EnumType.GetFields() | Where-Object { $_.IsStatic } | ForEach-Object { $_.Name })
    foreach ($part in ($Text -split ',')) {
        $value = $part.Trim()
        if ($value -match '^-?\d+$') { continue }
        if (-not ($names -contains $value)) { return $false }
    }
    $true
}

function Find-ParameterValueIssue {
    # Constant values a 5.1 parameter cannot take: -Encoding names newer than 5.1, unknown enum names.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][hashtable]$Parameter, $Value, [string]$CommandName)
    if ($Value -isnot [StringConstantExpressionAst]) { return }
    $text = $Value.Value
    if ($Parameter.Name -eq 'Encoding') {
        if (-not ($script:WindowsPowerShellEncodings -contains $text)) {
            New-CompatibilityFinding -Line $Value.Extent.StartLineNumber -Construct "$CommandName -Encoding $text" -Category command -Reason "Windows PowerShell 5.1 has no encoding '$text' (it knows $($script:WindowsPowerShellEncodings -join ', '))"
        }
        return
    }
    $typeName = $Parameter.Type
    if (-not $typeName -or $typeName.EndsWith(']')) { return }
    $type = $null
    if ($Context.Reference.Types.TryGetValue($typeName, [ref]$type) -and $type.IsEnum -and
        -not (Test-EnumValueText -EnumType $type -Text $text)) {
        New-CompatibilityFinding -Line $Value.Extent.StartLineNumber -Construct "$CommandName -$($Parameter.Name) $text" -Category command -Reason "'$text' is not a value of $typeName on .NET Framework 4.8"
    }
}

function Resolve-ProfileCommand {
    # The 5.1 command a name stands for: @{ Command } for a cmdlet or function, @{ Alias; Command } for an
    # alias, @{ Native } for a Windows program, or $null.
    param([Parameter(Mandatory)][hashtable]$Profile, [Parameter(Mandatory)][string]$Name)
    $command = $null
    $lookup = $Name
    if ($Name -match '^([\w.]+)\\([\w-]+)$' -and $Profile.Modules.Contains($Matches[1])) { $lookup = $Matches[2] }
    if ($Profile.Commands.TryGetValue($lookup, [ref]$command)) { return @{ Command = $command } }
    $target = $null
    if ($Profile.CommandAliases.TryGetValue($lookup, [ref]$target)) {
        $Profile.Commands.TryGetValue($target, [ref]$command) | Out-Null
        return @{ Alias = $target; Command = $command }
    }
    foreach ($suffix in '', '.exe', '.com', '.cmd', '.bat') {
        if ($Profile.NativeCommands.Contains($Name + $suffix)) { return @{ Native = $true } }
    }
    $null
}

function Find-CommandIssue {
    # Commands and parameters the 5.1 profile lacks; the script's own functions are exempt.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][object[]]$Nodes, [Parameter(Mandatory)][hashtable]$Facts)
    $windowsProfile = $Context.Profile
    foreach ($node in $Nodes) {
        if ($node -isnot [CommandAst]) { continue }
        $name = $node.GetCommandName()
        if (-not $name -or $Facts.Functions.Contains($name)) { continue }
        $line = $node.Extent.StartLineNumber
        # A path runs a file of the script's own choosing, not a command 5.1 has to know.
        if ($name -match '[/:]' -or $name.StartsWith('.') -or ($name.Contains('\') -and $name -notmatch '^[\w.]+\\[\w-]+$')) { continue }
        $resolved = Resolve-ProfileCommand -Profile $windowsProfile -Name $name
        if ($null -eq $resolved) {
            New-CompatibilityFinding -Line $line -Construct $name -Category command -Reason "'$name' is no cmdlet, function, alias or Windows program of Windows PowerShell 5.1"
            continue
        }
        if ($resolved.Native) { continue }
        if ($resolved.Alias) {
            New-CompatibilityFinding -Line $line -Construct $name -Category command -Reason "alias of $($resolved.Alias); write the command's own name"
        }
        $command = $resolved.Command
        if ($null -eq $command -or $null -eq $command.Parameters) { continue }

        $elements = $node.CommandElements
        $pathLimit = $script:PathArgumentLimits[$command.Name]
        $pathArguments = 0
        $i = 1
        while ($i -lt $elements.Count) {
            $element = $elements[$i]
            $i++
            if ($element -is [CommandParameterAst]) {
                $parameter = Resolve-ParameterName -Command $command -Name $element.ParameterName
                if ($parameter.Error) {
                    New-CompatibilityFinding -Line $element.Extent.StartLineNumber -Construct "$name -$($element.ParameterName)" -Category command -Reason $parameter.Error
                    continue
                }
                $value = $element.Argument
                $isSwitch = $parameter.Type -eq $script:SwitchTypeName -or $parameter.Name -in 'Verbose', 'Debug'
                if ($null -eq $value -and -not $isSwitch -and $i -lt $elements.Count -and $elements[$i] -isnot [CommandParameterAst]) {
                    $value = $elements[$i]
                    $i++
                }
                Find-ParameterValueIssue -Context $Context -Parameter $parameter -Value $value -CommandName $command.Name
                if ($null -ne $pathLimit -and $pathLimit.Parameters -contains $parameter.Name) { $pathArguments++ }
                continue
            }
            if ($element -is [VariableExpressionAst] -and $element.Splatted) {
                foreach ($key in (Get-SplattedKey -Variable $element -Command $node)) {
                    $parameter = Resolve-ParameterName -Command $command -Name $key
                    if ($parameter.Error) {
                        New-CompatibilityFinding -Line $element.Extent.StartLineNumber -Construct "$name @$($element.VariablePath.UserPath) ($key)" -Category command -Reason $parameter.Error
                    }
                }
                continue
            }
            $pathArguments++
        }
        if ($null -ne $pathLimit -and $pathArguments -gt $pathLimit.Limit) {
            New-CompatibilityFinding -Line $line -Construct (Get-ConstructText -Ast $node) -Category command -Reason "$($command.Name) takes $($pathLimit.Limit) path arguments on Windows PowerShell 5.1, here $pathArguments"
        }
    }
}

# --- Types and members ----------------------------------------------------------------------------------------

function Get-ReflectionTypeName {
    # The name reflection knows a PowerShell type name by: List[string] -> List`1, IO.Path stays.
    param([Parameter(Mandatory)][ITypeName]$TypeName)
    if ($TypeName -is [GenericTypeName]) { return '{0}`{1}' -f $TypeName.TypeName.FullName, $TypeName.GenericArguments.Count }
    $TypeName.FullName
}

function Resolve-CompatibilityType {
    # What a written type name refers to on 5.1: @{ Kind = 'Net'; Type } for a .NET Framework 4.8 type,
    # 'PowerShell' for an engine type the profile lists, 'Script' for one the script defines,
    # 'Unjudged' when only the missing profile could tell, or $null when 5.1 lacks it. Remembered per
    # script, which names the same few types hundreds of times.
    param(
        [Parameter(Mandatory)][hashtable]$Context,
        [Parameter(Mandatory)][string]$Name,
        [hashtable]$Facts,
        [switch]$Attribute
    )
    $key = "$Name|$Attribute"
    if ($null -ne $Facts -and $Facts.TypeCache.ContainsKey($key)) { return $Facts.TypeCache[$key] }
    $resolved = Find-CompatibilityType @PSBoundParameters
    if ($null -ne $Facts) { $Facts.TypeCache[$key] = $resolved }
    $resolved
}

function Find-CompatibilityType {
    param(
        [Parameter(Mandatory)][hashtable]$Context,
        [Parameter(Mandatory)][string]$Name,
        [hashtable]$Facts,
        [switch]$Attribute
    )
    if ($Name -eq 'ordered') { return @{ Kind = 'PowerShell'; Name = $Name } }
    $types = $Context.Reference.Types
    $windowsProfile = $Context.Profile
    $names = [List[string]]::new()
    $names.Add($Name)
    if ($Attribute -and -not $Name.EndsWith('Attribute', [StringComparison]::OrdinalIgnoreCase)) { $names.Insert(0, $Name + 'Attribute') }
    foreach ($candidate in @($names)) {
        $fullName = $null
        if ($null -ne $windowsProfile) {
            if ($windowsProfile.Accelerators.TryGetValue($candidate, [ref]$fullName)) {
                $type = $null
                if ($types.TryGetValue($fullName, [ref]$type)) { return @{ Kind = 'Net'; Type = $type; Name = $fullName } }
                return @{ Kind = 'PowerShell'; Name = $fullName }
            }
        } else {
            $accelerator = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get[$candidate]
            if ($null -ne $accelerator) {
                $type = $null
                if ($types.TryGetValue($accelerator.FullName, [ref]$type)) { return @{ Kind = 'Net'; Type = $type; Name = $accelerator.FullName } }
                return @{ Kind = 'Unjudged'; Name = $accelerator.FullName }
            }
        }
        $qualified = [List[string]]::new()
        $qualified.Add($candidate)
        $qualified.Add("System.$candidate")
        if ($null -ne $Facts) { foreach ($namespace in $Facts.Namespaces) { $qualified.Add("$namespace.$candidate") } }
        foreach ($full in $qualified) {
            $type = $null
            if ($types.TryGetValue($full, [ref]$type)) { return @{ Kind = 'Net'; Type = $type; Name = $type.FullName } }
            if ($null -ne $windowsProfile -and $windowsProfile.PowerShellTypes.Contains($full)) { return @{ Kind = 'PowerShell'; Name = $full } }
        }
        if ($null -ne $Facts -and $Facts.Types.Contains(($candidate -split '[.+]')[-1])) { return @{ Kind = 'Script'; Name = $candidate } }
        if ($null -eq $windowsProfile) {
            $runtime = $candidate -as [type]
            if ($null -ne $runtime -and $runtime.Assembly.GetName().Name -match '^(System\.Management\.Automation|Microsoft\.PowerShell\.|Microsoft\.Management\.Infrastructure)') {
                return @{ Kind = 'Unjudged'; Name = $runtime.FullName }
            }
        }
    }
    $null
}

function Get-TypeNameIssue {
    # Checks a written type name and each of its generic arguments; returns the resolution of the outer name.
    param(
        [Parameter(Mandatory)][hashtable]$Context,
        [Parameter(Mandatory)][ITypeName]$TypeName,
        [hashtable]$Facts,
        [int]$Line,
        [List[object]]$Findings,
        [switch]$Attribute
    )
    if ($TypeName -is [ArrayTypeName]) {
        [void](Get-TypeNameIssue -Context $Context -TypeName $TypeName.ElementType -Facts $Facts -Line $Line -Findings $Findings)
        return @{ Kind = 'Array'; Name = $TypeName.FullName }
    }
    if ($TypeName -is [GenericTypeName]) {
        foreach ($argument in $TypeName.GenericArguments) {
            [void](Get-TypeNameIssue -Context $Context -TypeName $argument -Facts $Facts -Line $Line -Findings $Findings)
        }
    }
    $name = Get-ReflectionTypeName -TypeName $TypeName
    $resolved = Resolve-CompatibilityType -Context $Context -Name $name -Facts $Facts -Attribute:$Attribute
    if ($null -eq $resolved) {
        $reason = "type $($TypeName.FullName) is not in the .NET Framework 4.8 reference assemblies"
        if ($null -ne $Context.Profile) { $reason += ' nor among the Windows PowerShell 5.1 types the profile lists' }
        $Findings.Add((New-CompatibilityFinding -Line $Line -Construct "[$($TypeName.FullName)]" -Category type -Reason $reason))
    }
    $resolved
}

function Get-UnwrappedExpression {
    # The expression inside parentheses: ([IO.FileMode]::Create) -> [IO.FileMode]::Create.
    param($Ast)
    $expression = $Ast
    while ($expression -is [ParenExpressionAst] -and $expression.Pipeline -is [PipelineAst] -and
        $expression.Pipeline.PipelineElements.Count -eq 1 -and $expression.Pipeline.PipelineElements[0] -is [CommandExpressionAst] -and
        $expression.Pipeline.PipelineElements[0].Redirections.Count -eq 0) {
        $expression = $expression.Pipeline.PipelineElements[0].Expression
    }
    $expression
}

function Get-EnumArgumentType {
    # The enum type an argument certainly has: [Enum]::Value or [Enum]'Value'; otherwise $null.
    param([Parameter(Mandatory)][hashtable]$Context, $Argument, [hashtable]$Facts)
    $Argument = Get-UnwrappedExpression -Ast $Argument
    $typeName = $null
    if ($Argument -is [MemberExpressionAst] -and $Argument.Static -and $Argument -isnot [InvokeMemberExpressionAst] -and
        $Argument.Expression -is [TypeExpressionAst]) {
        $typeName = $Argument.Expression.TypeName
    } elseif ($Argument -is [ConvertExpressionAst] -and $Argument.Child -is [StringConstantExpressionAst]) {
        $typeName = $Argument.Type.TypeName
    }
    if ($null -eq $typeName -or $typeName -isnot [TypeName]) { return $null }
    $resolved = Resolve-CompatibilityType -Context $Context -Name $typeName.FullName -Facts $Facts
    if ($null -ne $resolved -and $resolved.Kind -eq 'Net' -and $resolved.Type.IsEnum) { return $resolved.Type }
    $null
}

function Test-ParameterAcceptsEnum {
    # Whether 5.1 can pass a value of this enum to a parameter without turning it into a number.
    param([Parameter(Mandatory)]$ParameterType, [Parameter(Mandatory)]$EnumType)
    if ($ParameterType.IsGenericParameter) { return $true }
    $ParameterType.FullName -in @($EnumType.FullName, 'System.Object', 'System.Enum', 'System.ValueType',
        'System.IComparable', 'System.IFormattable', 'System.IConvertible')
}

function Test-MethodFit {
    # Whether a method (or constructor) can take this many arguments, with each known enum argument
    # landing on a parameter that takes that enum.
    param([Parameter(Mandatory)]$Method, [Parameter(Mandatory)][int]$Count, [object[]]$EnumTypes)
    # Runs for thousands of candidates per name: loops, no pipelines.
    $parameters = $Method.GetParameters()
    $total = $parameters.Length
    $required = 0
    foreach ($parameter in $parameters) { if (-not $parameter.IsOptional) { $required++ } }
    $hasParamArray = $false
    if ($total -gt 0) {
        foreach ($attribute in $parameters[$total - 1].CustomAttributes) {
            if ($attribute.AttributeType.Name -eq 'ParamArrayAttribute') { $hasParamArray = $true; break }
        }
    }
    if ($hasParamArray) {
        if ($Count -lt $total - 1) { return $false }
    } elseif ($Count -lt $required -or $Count -gt $total) {
        return $false
    }
    for ($i = 0; $i -lt $Count; $i++) {
        if ($null -eq $EnumTypes -or $i -ge $EnumTypes.Count -or $null -eq $EnumTypes[$i]) { continue }
        if ($hasParamArray -and $i -ge $total - 1) {
            $parameterType = $parameters[$total - 1].ParameterType
            if ($Count -ne $total -or $i -ne $total - 1 -or -not (Test-ParameterAcceptsEnum -ParameterType $parameterType -EnumType $EnumTypes[$i])) {
                $parameterType = $parameterType.GetElementType()
            }
        } else {
            $parameterType = $parameters[$i].ParameterType
        }
        if (-not (Test-ParameterAcceptsEnum -ParameterType $parameterType -EnumType $EnumTypes[$i])) { return $false }
    }
    $true
}

function Get-ArgumentDescription {
    param([int]$Count, [object[]]$EnumTypes)
    $text = "$Count argument" + $(if ($Count -eq 1) { '' } else { 's' })
    $enums = @($EnumTypes | Where-Object { $null -ne $_ } | ForEach-Object { $_.FullName })
    if ($enums.Count -gt 0) { $text += " (with a $($enums -join ', '))" }
    $text
}

function Get-InvocationArgument {
    # The arguments of a method call; an empty () leaves the list null.
    param([Parameter(Mandatory)][InvokeMemberExpressionAst]$Node)
    if ($null -ne $Node.Arguments) { $Node.Arguments }
}

function Get-StaticMemberIssue {
    # [Type]::Member and [Type]::Method(args) against the .NET Framework 4.8 type.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][MemberExpressionAst]$Node, $Type, [hashtable]$Facts)
    if ($Node.Member -isnot [StringConstantExpressionAst]) { return }
    $memberName = $Node.Member.Value
    $construct = Get-ConstructText -Ast $Node
    $line = $Node.Extent.StartLineNumber
    $flags = [Reflection.BindingFlags]'Public, Static, FlattenHierarchy, IgnoreCase'
    if ($Node -is [InvokeMemberExpressionAst]) {
        $arguments = @(Get-InvocationArgument -Node $Node)
        $enumTypes = @($arguments | ForEach-Object { Get-EnumArgumentType -Context $Context -Argument $_ -Facts $Facts })
        if ($memberName -eq 'new') {
            $methods = @($Type.GetConstructors())
            if ($Type.IsValueType -and $arguments.Count -eq 0) { return }
            $what = "$($Type.FullName) constructor"
        } else {
            $methods = @(foreach ($method in $Type.GetMethods($flags)) { if ($method.Name -eq $memberName) { $method } })
            $what = "$($Type.FullName)::$memberName"
        }
        if ($methods.Count -eq 0) {
            return New-CompatibilityFinding -Line $line -Construct $construct -Category type -Reason "$($Type.FullName) has no public static method $memberName on .NET Framework 4.8"
        }
        foreach ($method in $methods) {
            if (Test-MethodFit -Method $method -Count $arguments.Count -EnumTypes $enumTypes) { return }
        }
        return New-CompatibilityFinding -Line $line -Construct $construct -Category type -Reason "no overload of $what takes $(Get-ArgumentDescription -Count $arguments.Count -EnumTypes $enumTypes) on .NET Framework 4.8"
    }
    if ($memberName -eq 'new') { return }
    $found = @($Type.GetMember($memberName, [Reflection.MemberTypes]'Property, Field, Method, Event', $flags)).Count -gt 0 -or
        @($Type.GetNestedTypes() | Where-Object { $_.Name -eq $memberName }).Count -gt 0
    if (-not $found) {
        New-CompatibilityFinding -Line $line -Construct $construct -Category type -Reason "$($Type.FullName) has no public static member $memberName on .NET Framework 4.8"
    }
}

function Get-ReceiverType {
    # The .NET type a member call's receiver certainly has, where the syntax alone tells.
    param([Parameter(Mandatory)][hashtable]$Context, $Expression, [hashtable]$Facts)
    if ($Expression -is [StringConstantExpressionAst] -or $Expression -is [ExpandableStringExpressionAst]) {
        return $Context.Reference.Types['System.String']
    }
    if ($Expression -is [ParenExpressionAst]) {
        $inner = Get-UnwrappedExpression -Ast $Expression
        if ($inner -is [ParenExpressionAst]) { return $null }
        return Get-ReceiverType -Context $Context -Expression $inner -Facts $Facts
    }
    $typeName = $null
    if ($Expression -is [ConvertExpressionAst]) { $typeName = $Expression.Type.TypeName }
    if ($Expression -is [InvokeMemberExpressionAst] -and $Expression.Static -and $Expression.Expression -is [TypeExpressionAst] -and
        $Expression.Member -is [StringConstantExpressionAst] -and $Expression.Member.Value -eq 'new') {
        $typeName = $Expression.Expression.TypeName
    }
    if ($null -eq $typeName -or $typeName -isnot [TypeName]) { return $null }
    $resolved = Resolve-CompatibilityType -Context $Context -Name $typeName.FullName -Facts $Facts
    if ($null -ne $resolved -and $resolved.Kind -eq 'Net' -and -not $resolved.Type.IsGenericTypeDefinition) { return $resolved.Type }
    $null
}

function Test-AnyInstanceMethodFit {
    # Whether some public instance method of that name in the reference set, or of the engine's own
    # types, takes these arguments. A name no .NET type has is a COM method this check cannot see.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][string]$Name, [int]$Count, [object[]]$EnumTypes)
    $index = Get-ReferenceMethodIndex -Context $Context
    $candidates = $null
    if (-not $index.TryGetValue($Name, [ref]$candidates)) { return $true }
    foreach ($method in $candidates) {
        if (Test-MethodFit -Method $method -Count $Count -EnumTypes $EnumTypes) { return $true }
    }
    $engineMethods = $null
    if ($Context.PowerShellMethods.TryGetValue($Name, [ref]$engineMethods)) {
        foreach ($method in $engineMethods) {
            if (Test-MethodFit -Method $method -Count $Count -EnumTypes @()) { return $true }
        }
    }
    $false
}

function Get-InstanceMethodIssue {
    # obj.Method(args): against the receiver's type where it is certain, else against every public
    # instance method of that name in the reference set (and the engine's own types).
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][InvokeMemberExpressionAst]$Node, [hashtable]$Facts)
    if ($Node.Member -isnot [StringConstantExpressionAst]) { return }
    $memberName = $Node.Member.Value
    if ($script:IntrinsicMembers -contains $memberName -or $Facts.TypeMembers.Contains($memberName)) { return }
    $arguments = @(Get-InvocationArgument -Node $Node)
        $enumTypes = @($arguments | ForEach-Object { Get-EnumArgumentType -Context $Context -Argument $_ -Facts $Facts })
    $construct = Get-ConstructText -Ast $Node
    $line = $Node.Extent.StartLineNumber
    $receiver = Get-ReceiverType -Context $Context -Expression $Node.Expression -Facts $Facts
    if ($null -ne $receiver) {
        $flags = [Reflection.BindingFlags]'Public, Instance, FlattenHierarchy, IgnoreCase'
        $methods = @(foreach ($method in $receiver.GetMethods($flags)) { if ($method.Name -eq $memberName) { $method } }
            foreach ($interface in $receiver.GetInterfaces()) {
                foreach ($method in $interface.GetMethods()) { if ($method.Name -eq $memberName) { $method } }
            })
        foreach ($method in $methods) {
            if (Test-MethodFit -Method $method -Count $arguments.Count -EnumTypes $enumTypes) { return }
        }
        $reason = if ($methods.Count -eq 0) { "$($receiver.FullName) has no public method $memberName on .NET Framework 4.8" }
                  else { "no overload of $($receiver.FullName).$memberName takes $(Get-ArgumentDescription -Count $arguments.Count -EnumTypes $enumTypes) on .NET Framework 4.8" }
        return New-CompatibilityFinding -Line $line -Construct $construct -Category type -Reason $reason
    }
    if (Test-ComObjectExpression -Ast $Node.Expression -Facts $Facts) { return }
    $key = '{0}|{1}|{2}' -f $memberName, $arguments.Count, (@($enumTypes | ForEach-Object { if ($null -ne $_) { $_.FullName } else { '' } }) -join ',')
    $fits = $null
    if (-not $Context.FitCache.TryGetValue($key, [ref]$fits)) {
        $fits = Test-AnyInstanceMethodFit -Context $Context -Name $memberName -Count $arguments.Count -EnumTypes $enumTypes
        $Context.FitCache[$key] = $fits
    }
    if ($fits) { return }
    New-CompatibilityFinding -Line $line -Construct $construct -Category type -Reason "no .NET Framework 4.8 type has an instance method $memberName taking $(Get-ArgumentDescription -Count $arguments.Count -EnumTypes $enumTypes)"
}

function Get-StringSplitIssue {
    # On .NET Framework a string separator of String.Split becomes a char array: '::' splits at every ':'.
    param([Parameter(Mandatory)][InvokeMemberExpressionAst]$Node, $Receiver)
    if ($Node.Static -or $Node.Member -isnot [StringConstantExpressionAst] -or $Node.Member.Value -ne 'Split') { return }
    $arguments = @(Get-InvocationArgument -Node $Node)
    # Only where the separator is certainly the first argument: Split(x) or Split(x, [StringSplitOptions]::...).
    if ($arguments.Count -eq 2) {
        $options = $arguments[1]
        if ($options -isnot [MemberExpressionAst] -or $options.Expression -isnot [TypeExpressionAst] -or
            $options.Expression.TypeName.Name -notmatch '(^|\.)StringSplitOptions$') { return }
    } elseif ($arguments.Count -ne 1) {
        return
    }
    $first = $arguments[0]
    if ($first -isnot [StringConstantExpressionAst] -or $first.Value.Length -lt 2) { return }
    if ($null -ne $Receiver -and $Receiver.FullName -ne 'System.String') { return }
    New-CompatibilityFinding -Line $Node.Extent.StartLineNumber -Construct (Get-ConstructText -Ast $Node) -Category type -Reason "String.Split('$($first.Value)') splits at each of its characters on .NET Framework 4.8; use -split or a string[] separator"
}

function Test-StringComparisonArgument {
    # An argument that is, or may be, a StringComparison: a [StringComparison]::... value or anything
    # whose value the syntax does not tell.
    param($Argument)
    if ($Argument -is [MemberExpressionAst] -and $Argument.Expression -is [TypeExpressionAst]) {
        return ($Argument.Expression.TypeName.Name -match '(^|\.)StringComparison$')
    }
    return -not ($Argument -is [ConstantExpressionAst] -or $Argument -is [ExpandableStringExpressionAst])
}

function Get-EditionBehaviourIssue {
    # Members that exist on both editions but answer otherwise on Windows PowerShell 5.1: the pattern
    # escape, and string comparisons that follow the culture, which .NET Framework reads from Windows'
    # tables and .NET on Linux from ICU. A receiver known to be no string is left alone; an unknown one
    # is taken for a string.
    param([Parameter(Mandatory)][MemberExpressionAst]$Node, [string]$StaticTypeName, $Receiver)
    if ($Node -isnot [InvokeMemberExpressionAst] -or $Node.Member -isnot [StringConstantExpressionAst]) { return }
    $name = $Node.Member.Value
    $arguments = @(Get-InvocationArgument -Node $Node)
    # The texts come first: one for a call on a string, two for String.Compare.
    $texts = 1
    if ($Node.Static) { $texts = 2 }
    $compared = @($arguments | Select-Object -Skip $texts | Where-Object { Test-StringComparisonArgument -Argument $_ }).Count -gt 0
    $reason = $null
    if ($Node.Static) {
        if ($StaticTypeName -match '^((System\.)?Management\.Automation\.)?WildcardPattern$' -and $name -eq 'Escape') {
            $reason = 'WildcardPattern.Escape leaves the backtick bare on Windows PowerShell 5.1, so a path holding one matches nothing; escape with a rule of the script''s own'
        } elseif ($StaticTypeName -match '^(System\.)?String$' -and $name -eq 'Compare' -and $arguments.Count -ge 2 -and -not $compared) {
            $reason = 'String.Compare without a StringComparison follows the culture, which differs between .NET Framework 4.8 on Windows and .NET on Linux; name the comparison'
        }
    } elseif ($null -ne $Receiver -and $Receiver.FullName -ne 'System.String') {
        return
    } elseif ($name -in @('IndexOf', 'LastIndexOf', 'StartsWith', 'EndsWith') -and $arguments.Count -ge 1 -and -not $compared) {
        $first = $arguments[0]
        $isChar = $first -is [ConvertExpressionAst] -and $first.Type.TypeName.Name -match '^(System\.)?char$'
        if (-not $isChar) {
            $reason = "String.$name without a StringComparison follows the culture, which differs between .NET Framework 4.8 on Windows and .NET on Linux (a combining mark hides the character before it); name the comparison"
        }
    } elseif ($name -in @('ToLower', 'ToUpper') -and $arguments.Count -eq 0) {
        $reason = "String.$name() follows the culture (the Turkish dotless i); use ${name}Invariant()"
    }
    if ($null -ne $reason) {
        New-CompatibilityFinding -Line $Node.Extent.StartLineNumber -Construct (Get-ConstructText -Ast $Node) -Category behaviour -Reason $reason
    }
}

function Find-TypeIssue {
    # Type literals, casts, attributes, New-Object, Add-Type -AssemblyName and the members named on them.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][object[]]$Nodes, [Parameter(Mandatory)][hashtable]$Facts)
    $findings = [List[object]]::new()
    foreach ($node in $Nodes) {
        $line = $node.Extent.StartLineNumber
        if ($node -is [TypeExpressionAst] -or $node -is [TypeConstraintAst]) {
            [void](Get-TypeNameIssue -Context $Context -TypeName $node.TypeName -Facts $Facts -Line $line -Findings $findings)
        } elseif ($node -is [AttributeAst]) {
            [void](Get-TypeNameIssue -Context $Context -TypeName $node.TypeName -Facts $Facts -Line $line -Findings $findings -Attribute)
        } elseif ($node -is [MemberExpressionAst] -and $node.Static -and $node.Expression -is [TypeExpressionAst]) {
            $typeName = $node.Expression.TypeName
            if ($typeName -is [ArrayTypeName]) { continue }
            $resolved = Resolve-CompatibilityType -Context $Context -Name (Get-ReflectionTypeName -TypeName $typeName) -Facts $Facts
            if ($null -ne $resolved -and $resolved.Kind -eq 'Net') {
                $issue = Get-StaticMemberIssue -Context $Context -Node $node -Type $resolved.Type -Facts $Facts
                if ($null -ne $issue) { $findings.Add($issue) }
            }
            $issue = Get-EditionBehaviourIssue -Node $node -StaticTypeName $typeName.FullName
            if ($null -ne $issue) { $findings.Add($issue) }
        } elseif ($node -is [InvokeMemberExpressionAst] -and -not $node.Static) {
            $issue = Get-InstanceMethodIssue -Context $Context -Node $node -Facts $Facts
            if ($null -ne $issue) { $findings.Add($issue) }
            $issue = Get-StringSplitIssue -Node $node -Receiver (Get-ReceiverType -Context $Context -Expression $node.Expression -Facts $Facts)
            if ($null -ne $issue) { $findings.Add($issue) }
            $issue = Get-EditionBehaviourIssue -Node $node -Receiver (Get-ReceiverType -Context $Context -Expression $node.Expression -Facts $Facts)
            if ($null -ne $issue) { $findings.Add($issue) }
        } elseif ($node -is [MemberExpressionAst] -and -not $node.Static -and $node.Member -is [StringConstantExpressionAst] -and
                  $node.Expression -isnot [VariableExpressionAst] -and $node.Expression -isnot [MemberExpressionAst]) {
            $receiver = Get-ReceiverType -Context $Context -Expression $node.Expression -Facts $Facts
            $memberName = $node.Member.Value
            if ($null -ne $receiver -and -not ($script:IntrinsicMembers -contains $memberName) -and
                @($receiver.GetMember($memberName, [Reflection.MemberTypes]'Property, Field, Method', [Reflection.BindingFlags]'Public, Instance, FlattenHierarchy, IgnoreCase')).Count -eq 0) {
                $findings.Add((New-CompatibilityFinding -Line $line -Construct (Get-ConstructText -Ast $node) -Category type -Reason "$($receiver.FullName) has no public member $memberName on .NET Framework 4.8"))
            }
        } elseif ($node -is [CommandAst]) {
            $commandName = $node.GetCommandName()
            if ($commandName -eq 'New-Object') {
                Find-NewObjectTypeIssue -Context $Context -Command $node -Facts $Facts -Findings $findings
            } elseif ($commandName -eq 'Add-Type') {
                Find-AddTypeAssemblyIssue -Context $Context -Command $node -Findings $findings
            }
        }
    }
    $findings
}

function Get-NamedArgument {
    # The constant value of a named parameter (matched by prefix of at least MinimumLength characters)
    # or, when Position is given, of that positional argument.
    param([Parameter(Mandatory)][CommandAst]$Command, [Parameter(Mandatory)][string]$Parameter, [int]$MinimumLength = 1, [int]$Position = -1, [string[]]$Switches = @())
    $elements = $Command.CommandElements
    $positional = 0
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -is [CommandParameterAst]) {
            $name = $element.ParameterName
            $matchesParameter = $name.Length -ge $MinimumLength -and $Parameter.StartsWith($name, [StringComparison]::OrdinalIgnoreCase)
            $value = $element.Argument
            $isSwitch = @($Switches | Where-Object { $_.StartsWith($name, [StringComparison]::OrdinalIgnoreCase) }).Count -gt 0
            if ($null -eq $value -and -not $isSwitch -and $i + 1 -lt $elements.Count -and $elements[$i + 1] -isnot [CommandParameterAst]) {
                $i++
                $value = $elements[$i]
            }
            if ($matchesParameter) { return $value }
            continue
        }
        if ($positional -eq $Position) { return $element }
        $positional++
    }
    $null
}

function Find-NewObjectTypeIssue {
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][CommandAst]$Command, [hashtable]$Facts, [List[object]]$Findings)
    $comObject = Get-NamedArgument -Command $Command -Parameter 'ComObject' -MinimumLength 2 -Switches 'Strict'
    if ($null -ne $comObject) { return }
    $value = Get-NamedArgument -Command $Command -Parameter 'TypeName' -MinimumLength 1 -Position 0 -Switches 'Strict'
    if ($value -isnot [StringConstantExpressionAst]) { return }
    $tokens = $null; $errors = $null
    $parsed = [Parser]::ParseInput("[$($value.Value)]", [ref]$tokens, [ref]$errors)
    $typeExpression = $parsed.Find({ param($ast) $ast -is [TypeExpressionAst] }, $true)
    if ($errors.Count -gt 0 -or $null -eq $typeExpression) { return }
    $resolved = Get-TypeNameIssue -Context $Context -TypeName $typeExpression.TypeName -Facts $Facts -Line $Command.Extent.StartLineNumber -Findings $Findings
    if ($null -eq $resolved -or $resolved.Kind -ne 'Net') { return }
    $argumentList = Get-NamedArgument -Command $Command -Parameter 'ArgumentList' -MinimumLength 1 -Position 1 -Switches 'Strict'
    $arguments = Get-ConstructorArgument -Ast $argumentList
    if ($null -eq $arguments) { return }
    $type = $resolved.Type
    if ($type.IsValueType -and $arguments.Count -eq 0) { return }
    $enumTypes = @(foreach ($argument in $arguments) { Get-EnumArgumentType -Context $Context -Argument $argument -Facts $Facts })
    foreach ($constructor in $type.GetConstructors()) {
        if (Test-MethodFit -Method $constructor -Count $arguments.Count -EnumTypes $enumTypes) { return }
    }
    $Findings.Add((New-CompatibilityFinding -Line $Command.Extent.StartLineNumber -Construct (Get-ConstructText -Ast $Command) -Category type -Reason "no constructor of $($type.FullName) takes $(Get-ArgumentDescription -Count $arguments.Count -EnumTypes $enumTypes) on .NET Framework 4.8"))
}

function Get-ConstructorArgument {
    # The constructor arguments New-Object passes, where the syntax fixes their number: none, a list
    # (a, b) or -ArgumentList a, b, or one literal. A variable may hold an array, so it yields $null.
    param($Ast)
    if ($null -eq $Ast) { return , @() }
    $expression = Get-UnwrappedExpression -Ast $Ast
    if ($expression -is [ArrayLiteralAst]) { return , @($expression.Elements) }
    if ($expression -is [UnaryExpressionAst] -and $expression.TokenKind -eq [TokenKind]::Comma) { return , @($expression.Child) }
    if ($expression -is [ConstantExpressionAst] -or $expression -is [ExpandableStringExpressionAst] -or
        $expression -is [ConvertExpressionAst] -or
        ($expression -is [MemberExpressionAst] -and $expression.Static -and $expression.Expression -is [TypeExpressionAst])) {
        return , @($expression)
    }
    $null
}

function Find-AddTypeAssemblyIssue {
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][CommandAst]$Command, [List[object]]$Findings)
    $value = Get-NamedArgument -Command $Command -Parameter 'AssemblyName' -MinimumLength 2 -Switches 'PassThru', 'IgnoreWarnings'
    if ($null -eq $value) { $value = Get-NamedArgument -Command $Command -Parameter 'AN' -MinimumLength 2 -Switches 'PassThru', 'IgnoreWarnings' }
    $names = @()
    if ($value -is [StringConstantExpressionAst]) { $names = @($value.Value) }
    if ($value -is [ArrayLiteralAst]) { $names = @($value.Elements | Where-Object { $_ -is [StringConstantExpressionAst] } | ForEach-Object { $_.Value }) }
    foreach ($assemblyName in $names) {
        $simple = ($assemblyName -split ',')[0].Trim()
        if (-not $Context.Reference.Assemblies.ContainsKey($simple)) {
            $Findings.Add((New-CompatibilityFinding -Line $Command.Extent.StartLineNumber -Construct "Add-Type -AssemblyName $assemblyName" -Category type -Reason "assembly $simple is not part of .NET Framework 4.8"))
        }
    }
}

# --- Whole script ----------------------------------------------------------------------------------------

function Find-FileEncodingIssue {
    # 5.1 reads a script without a byte order mark in the ANSI code page, which garbles non-ASCII text.
    param([Parameter(Mandatory)][byte[]]$Bytes)
    $hasBom = $Bytes.Length -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF
    if ($hasBom) { return }
    for ($i = 0; $i -lt $Bytes.Length; $i++) {
        if ($Bytes[$i] -ge 0x80) {
            $line = 1
            for ($j = 0; $j -lt $i; $j++) { if ($Bytes[$j] -eq 10) { $line++ } }
            return New-CompatibilityFinding -Line $line -Construct 'file without UTF-8 byte order mark' -Category file -Reason 'Windows PowerShell 5.1 reads a script without a byte order mark as ANSI, so its non-ASCII text is garbled'
        }
    }
}

function Get-ScriptFunctionName {
    # The functions a script file defines, for a script that loads it.
    param([Parameter(Mandatory)][string]$Path)
    $tokens = $null; $errors = $null
    $ast = [Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
    $ast.FindAll({ param($node) $node -is [FunctionDefinitionAst] }, $true) | ForEach-Object { $_.Name }
}

function Find-CompatibilityIssue {
    # All findings for one script, given as a file (-Path) or as text (-Text), ordered by line.
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(Mandatory)][hashtable]$Context,
        [Parameter(Mandatory, ParameterSetName = 'Path')][string]$Path,
        [Parameter(Mandatory, ParameterSetName = 'Text')][string]$Text,
        # Functions that the script has from a script it loads (Get-ScriptFunctionName).
        [string[]]$LoadedFunctions = @()
    )
    $tokens = $null; $errors = $null
    $findings = [List[object]]::new()
    if ($PSCmdlet.ParameterSetName -eq 'Path') {
        $bytes = [IO.File]::ReadAllBytes($Path)
        $issue = Find-FileEncodingIssue -Bytes $bytes
        if ($null -ne $issue) { $findings.Add($issue) }
        $ast = [Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
    } else {
        $ast = [Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    }
    foreach ($parseError in $errors) {
        $findings.Add((New-CompatibilityFinding -Line $parseError.Extent.StartLineNumber -Construct $parseError.ErrorId -Category syntax -Reason "does not parse: $($parseError.Message)"))
    }
    $nodes = @($ast.FindAll({ $true }, $true))
    $facts = Get-ScriptFact -Ast $ast -Nodes $nodes
    foreach ($name in $LoadedFunctions) { [void]$facts.Functions.Add($name) }
    foreach ($issue in @(Find-SyntaxIssue -Ast $ast -Nodes $nodes -Tokens $tokens -Facts $facts)) { $findings.Add($issue) }
    if ($null -ne $Context.Profile) {
        foreach ($issue in @(Find-CommandIssue -Context $Context -Nodes $nodes -Facts $facts)) { $findings.Add($issue) }
    }
    foreach ($issue in @(Find-TypeIssue -Context $Context -Nodes $nodes -Facts $facts)) { $findings.Add($issue) }
    $seen = [HashSet[string]]::new()
    $findings | Sort-Object -Property Line -Stable | Where-Object { $seen.Add("$($_.Line)|$($_.Construct)|$($_.Reason)") }
}

function Get-CompatibilityUsage {
    # What the script uses from 5.1, for review: commands with their parameters, and types.
    param([Parameter(Mandatory)][hashtable]$Context, [Parameter(Mandatory)][string]$Path)
    $tokens = $null; $errors = $null
    $ast = [Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
    $nodes = @($ast.FindAll({ $true }, $true))
    $facts = Get-ScriptFact -Ast $ast -Nodes $nodes
    $commands = [SortedDictionary[string, SortedSet[string]]]::new([StringComparer]::OrdinalIgnoreCase)
    $types = [SortedSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($node in $nodes) {
        if ($node -is [CommandAst]) {
            $name = $node.GetCommandName()
            if (-not $name -or $facts.Functions.Contains($name)) { continue }
            if (-not $commands.ContainsKey($name)) { $commands[$name] = [SortedSet[string]]::new([StringComparer]::OrdinalIgnoreCase) }
            foreach ($element in $node.CommandElements) {
                if ($element -is [CommandParameterAst]) { [void]$commands[$name].Add('-' + $element.ParameterName) }
                if ($element -is [VariableExpressionAst] -and $element.Splatted) {
                    foreach ($key in (Get-SplattedKey -Variable $element -Command $node)) { [void]$commands[$name].Add('-' + $key) }
                }
            }
            if ($name -eq 'New-Object') {
                $typeName = Get-NamedArgument -Command $node -Parameter 'TypeName' -MinimumLength 1 -Position 0 -Switches 'Strict'
                if ($typeName -is [StringConstantExpressionAst]) { [void]$types.Add("New-Object $($typeName.Value)") }
            }
        } elseif ($node -is [TypeExpressionAst] -or $node -is [TypeConstraintAst]) {
            [void]$types.Add($node.TypeName.FullName)
        } elseif ($node -is [MemberExpressionAst] -and $node.Static -and $node.Expression -is [TypeExpressionAst] -and $node.Member -is [StringConstantExpressionAst]) {
            [void]$types.Add("$($node.Expression.TypeName.FullName)::$($node.Member.Value)")
        }
    }
    foreach ($name in $commands.Keys) { '{0} {1}' -f $name, (@($commands[$name]) -join ' ') }
    foreach ($type in $types) { "[$type]" }
}
