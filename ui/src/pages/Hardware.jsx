// Read-only hardware health: disks (SMART), battery, memory, graphics, baseboard.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge/index.js';
import { Card, EmptyState, Page, SectionTitle } from '../components/kit.jsx';
import { isNumber, listOf, present } from '../lib/values.js';

// Word boundaries keep "Broken" from reading as "OK".
const HEALTHY = /健康|良好|\bok\b|\bgood\b/i;
const WARNED = /警告|\bwarning\b/i;

export function healthClass(status) {
  if (typeof status !== 'string') return '';
  if (HEALTHY.test(status)) return 'text-success';
  if (WARNED.test(status)) return 'text-warning';
  return '';
}

function Disk({ disk }) {
  const head = [disk.media_type, disk.bus_type, isNumber(disk.size_gb) ? disk.size_gb + ' GB' : null].filter(present);
  const detail = [
    isNumber(disk.power_on_hours) ? '通电 ' + Math.round(disk.power_on_hours / 24) + ' 天' : null,
    isNumber(disk.temperature_c) ? disk.temperature_c + '°C' : null,
    disk.note,
  ].filter(present);
  return (
    <div>
      <div className="row wrap">
        <span className="bold">{disk.name}</span>
        {head.length > 0 && <span className="dim small">{head.join(' · ')}</span>}
        {present(disk.health_status) && <span className={healthClass(disk.health_status)}>{disk.health_status}</span>}
      </div>
      {detail.length > 0 && <div className="small muted">{detail.join(' · ')}</div>}
    </div>
  );
}

function Battery({ battery }) {
  const wear = battery.wear_percent;
  const design = battery.design_capacity_mwh;
  const full = battery.full_charge_capacity_mwh;
  return (
    <Card>
      <div className="row wrap">
        <span className="bold">{battery.name}</span>
        {isNumber(battery.charge_percent) && (
          <span className="muted">{'当前电量 ' + battery.charge_percent + '%'}</span>
        )}
      </div>
      <div className="small mt8">
        {isNumber(wear) ? (
          <>
            <span className={wear > 30 ? 'text-warning' : 'text-success'}>{'损耗 ' + wear + '%'}</span>
            {isNumber(design) && isNumber(full) && (
              <span className="muted">
                {'（设计 ' + Math.round(design / 1000) + 'Wh → 现在满充 ' + Math.round(full / 1000) + 'Wh）'}
              </span>
            )}
          </>
        ) : (
          <span className="muted">容量数据读不到（部分机型不开放）</span>
        )}
        {present(battery.note) && <span className="muted">{' · ' + battery.note}</span>}
      </div>
    </Card>
  );
}

export function memoryLine(m) {
  let line = '· 插槽 ' + m.slot + '：' + m.capacity_gb + ' GB';
  if (isNumber(m.speed_mhz)) line += ' @ ' + m.speed_mhz + 'MHz';
  if (present(m.manufacturer)) line += ' · ' + m.manufacturer;
  if (present(m.part_number)) line += ' ' + m.part_number;
  return line;
}

function Gpu({ gpu }) {
  let line = '· ' + gpu.name;
  if (isNumber(gpu.vram_gb)) line += '（' + gpu.vram_gb + ' GB 显存）';
  if (present(gpu.driver_version)) line += ' · 驱动 ' + gpu.driver_version;
  const flagged = present(gpu.status) && gpu.status !== 'OK';
  return (
    <p className="small">
      {line}
      {flagged && <span className="text-warning">{' · ' + gpu.status}</span>}
    </p>
  );
}

function Report({ report }) {
  const disks = listOf(report.disks);
  const memory = listOf(report.memory);
  const gpus = listOf(report.gpus);
  return (
    <div className="stack-lg">
      <Card>
        <p className="bold">{'📋 ' + (report.summary ?? '')}</p>
        {listOf(report.warnings).map((w, i) => (
          <p key={'w' + i} className="small text-warning mt8">
            {'⚠️ ' + w}
          </p>
        ))}
        {listOf(report.notes).map((n, i) => (
          <p key={'n' + i} className="small muted mt8">
            {'· ' + n}
          </p>
        ))}
      </Card>
      {disks.length > 0 && (
        <div>
          <SectionTitle>💽 硬盘健康（SMART）</SectionTitle>
          <Card>
            <div className="stack">
              {disks.map((d, i) => (
                <Disk key={i} disk={d} />
              ))}
            </div>
          </Card>
        </div>
      )}
      {report.battery && (
        <div>
          <SectionTitle>🔋 电池</SectionTitle>
          <Battery battery={report.battery} />
        </div>
      )}
      {memory.length > 0 && (
        <div>
          <SectionTitle>{'🧠 内存（共 ' + report.memory_total_gb + ' GB）'}</SectionTitle>
          <Card>
            {memory.map((m, i) => (
              <p key={i} className="small">
                {memoryLine(m)}
              </p>
            ))}
          </Card>
        </div>
      )}
      {gpus.length > 0 && (
        <div>
          <SectionTitle>🎮 显卡</SectionTitle>
          <Card>
            {gpus.map((g, i) => (
              <Gpu key={i} gpu={g} />
            ))}
          </Card>
        </div>
      )}
      {report.baseboard && (
        <div>
          <SectionTitle>🖥️ 主板</SectionTitle>
          <Card>{[report.baseboard.manufacturer, report.baseboard.product].filter(present).join(' ')}</Card>
        </div>
      )}
    </div>
  );
}

export default function Hardware() {
  // undefined while loading, null after a failure
  const [report, setReport] = useState(undefined);

  useEffect(() => {
    let alive = true;
    invoke('get_hardware_health').then(
      (r) => alive && setReport(r ?? null),
      (e) => {
        console.error('[hardware] report failed:', e);
        if (alive) setReport(null);
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  let body;
  if (report === undefined) body = <Card className="scanning">⏳ 正在读取硬盘 SMART / 电池 / 内存信息...</Card>;
  else if (report === null) body = <EmptyState>硬件信息采集失败，请稍后重试</EmptyState>;
  else if (report.supported !== true) body = <EmptyState>硬件深度检测目前仅支持 Windows 设备</EmptyState>;
  else body = <Report report={report} />;

  return (
    <Page
      title={<span className="gradient-text">硬件信息</span>}
      subtitle="硬盘 SMART、电池损耗、内存、显卡全只读采集，不会对您电脑做任何改动。"
    >
      {body}
    </Page>
  );
}
